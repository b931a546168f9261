// The sidebar's rules without the document: search and group filters, the
// privilege toggle's states, the connect time limit and the prompt that a
// failed saved connect hands to the connect dialog.

import { errorText, needsSecretPrompt } from "../../bridge/errors.js";

const trimmedGroup = (meta) => String(meta.group ?? "").trim();

// Name, host, user, group and tags joined by single spaces: a search text may
// span two neighbouring fields.
export function searchLine(profile, meta) {
  const tags = Array.isArray(meta.tags) ? meta.tags : [];
  return [profile.name, profile.host, profile.username, meta.group, ...tags]
    .map((part) => String(part ?? ""))
    .join(" ")
    .toLowerCase();
}

export function passesGroupFilter(meta, groupFilter) {
  if (groupFilter === "favorites") return Boolean(meta.favorite);
  if (typeof groupFilter === "string" && groupFilter.startsWith("group:")) {
    return trimmedGroup(meta) === groupFilter.slice("group:".length);
  }
  return true;
}

export function filterConnections(profiles, { filter = "", groupFilter = "all" }, metaOf) {
  const query = String(filter).trim().toLowerCase();
  return [...profiles].filter((profile) => {
    const meta = metaOf(profile.id);
    if (!passesGroupFilter(meta, groupFilter)) return false;
    return query === "" || searchLine(profile, meta).includes(query);
  });
}

// A group filter whose group disappeared falls back to "all".
export function resolveGroupFilter(current, groups) {
  if (current === "all" || current === "favorites") return current;
  if (typeof current === "string" && current.startsWith("group:") &&
      groups.includes(current.slice("group:".length))) {
    return current;
  }
  return "all";
}

export function localShellPrivilege(settings) {
  const value = settings ? settings.local_shell_privilege : undefined;
  return value === "standard" || value === "admin" ? value : "ask";
}

const PRIVILEGE_CYCLE = { ask: "standard", standard: "admin", admin: "ask" };

export function nextPrivilege(privilege) {
  return PRIVILEGE_CYCLE[privilege] || "standard";
}

export function privilegeToggleView({ isElevated, canDeelevate, privilege }) {
  if (isElevated && canDeelevate) {
    return { classes: ["active", "is-admin"], label: "sidebar.privAppAdmin", title: "sidebar.localAdminSwitchTitle" };
  }
  if (isElevated) {
    return { classes: ["active", "is-admin"], label: "sidebar.privSystemAdmin", title: "sidebar.localSystemAdminTitle" };
  }
  if (privilege === "standard") {
    return { classes: ["is-standard"], label: "sidebar.privStandard", title: "sidebar.privCycleTitle" };
  }
  if (privilege === "admin") {
    return { classes: ["active", "is-admin"], label: "sidebar.privAdmin", title: "sidebar.privCycleTitle" };
  }
  return { classes: ["is-ask"], label: "sidebar.privAsk", title: "sidebar.privCycleTitle" };
}

export const PRIVILEGE_CLASSES = ["active", "is-admin", "is-ask", "is-standard"];

// What a shell chip does: launch with a choice, or ask first.
export function chipAction({ isElevated, privilege }) {
  if (isElevated) return { launch: "admin" };
  if (privilege === "ask") return { ask: true };
  return { launch: privilege };
}

export function connectTimeoutFor(meta, settings) {
  const own = meta ? meta.connect_timeout_secs : null;
  if (own !== null && own !== undefined) return own;
  return settings ? settings.connect_timeout_secs : undefined;
}

// The prompt text for the connect dialog after connect_saved failed, or null.
export function promptAfterSavedConnect(authKind, error) {
  const text = errorText(error);
  if (text.includes("首次连接")) return null;
  return needsSecretPrompt(authKind, error) ? text : null;
}

export const WELCOME_RECENT_COUNT = 4;

export function addressOf(profile) {
  return `${profile.username}@${profile.host}:${profile.port}`;
}
