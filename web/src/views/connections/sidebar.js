// The connection sidebar and the welcome page's quick-connect block: cards,
// search, group filter and sort, the card actions, import and export,
// connecting a saved profile, collapsing, and the local shell strip with its
// privilege toggle and dialog.

import { CommandBridge, FileDialogs } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { onLanguageChange, translate, translateHtml } from "../../i18n/index.js";
import {
  PageState, activeSession, connectionMeta, restoreWorkbench, scheduleWorkbenchSave, setConnectionMeta,
} from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { connectionGroups, liveSessionStatus, sortConnections } from "../../widgets/connections.js";
import { requireElement } from "../../widgets/dom.js";
import { h, icon } from "../build.js";
import { openHostKeyDialog } from "./connect-dialog.js";
import { openConnectionForm } from "./connection-form.js";
import {
  PRIVILEGE_CLASSES, WELCOME_RECENT_COUNT, addressOf, chipAction, connectTimeoutFor, filterConnections,
  localShellPrivilege as privilegeOf, nextPrivilege, privilegeToggleView, promptAfterSavedConnect,
  resolveGroupFilter,
} from "./sidebar-rules.js";
import { openLocalTab, openSessionTab } from "../sessions/session-tabs.js";
import { fitTerminal } from "../sessions/terminal-view.js";

const SHELL_NAME_KEYS = { power_shell: "session.localPwsh", cmd: "session.localCmd", wsl: "session.localWsl" };
let pendingLocalShell = null;

export const localShellPrivilege = () => privilegeOf(PageState.workbench.settings);

function authTag(profile) {
  return profile.auth === "private_key" ? "KEY" : "PWD";
}

function connectionCard(profile) {
  const meta = connectionMeta(profile.id);
  const live = liveSessionStatus(profile.id);
  const group = String(meta.group ?? "").trim();
  const tags = Array.isArray(meta.tags) ? meta.tags.slice(0, 2) : [];
  const badges = [];
  if (group !== "") badges.push(h("span", { class: "conn-group-badge", text: group }));
  for (const tag of tags) badges.push(h("span", { class: "conn-tag-badge", text: tag }));
  const liveDot = live
    ? h("span", { class: `connection-live-dot ${live}`, title: translate("sidebar.liveSession") })
    : null;
  const favorite = Boolean(meta.favorite);
  const action = (cls, iconName, data, titleKey, extra = "") =>
    h("button", { type: "button", class: `icon-button ${cls}${extra}`, [data]: profile.id, title: translate(titleKey) },
      icon(iconName));
  return h("article", { class: live ? "connection-card has-session" : "connection-card", "data-profile": profile.id },
    h("button", { type: "button", class: "connection-open", title: translate("sidebar.connectHost", { host: profile.host }) },
      h("span", { class: "server-icon" }, icon("server"), liveDot),
      h("span", { class: "connection-copy" },
        h("span", { class: "connection-title-row" },
          h("strong", { text: profile.name }), h("span", { class: "connection-auth-tag", text: authTag(profile) })),
        h("small", { text: addressOf(profile) }),
        badges.length > 0 ? h("span", { class: "connection-badges" }, badges) : null)),
    h("div", { class: "connection-card-actions" },
      action("fav-connection", "star", "data-fav", favorite ? "sidebar.unfavorite" : "sidebar.favorite",
        favorite ? " is-fav" : ""),
      action("edit-connection", "edit", "data-edit", "sidebar.editConn"),
      action("dup-connection", "copy", "data-dup", "sidebar.dupConn"),
      action("delete-connection", "trash", "data-delete", "sidebar.delConn")));
}

function welcomeCard(profile) {
  const meta = connectionMeta(profile.id);
  const name = meta.favorite ? `★ ${profile.name}` : profile.name;
  return h("button", { type: "button", class: "welcome-server-card", "data-welcome-connect": profile.id },
    h("span", { class: "welcome-server-icon" }, icon("server")),
    h("span", { class: "welcome-server-info" }, h("strong", { text: name }), h("small", { text: addressOf(profile) })),
    h("span", { class: "auth-chip", text: translate(profile.auth === "private_key" ? "welcome.authKey" : "welcome.authPwd") }));
}

export function renderWelcomeRecents() {
  const block = requireElement("#welcome-recents");
  const all = [...PageState.connections.values()];
  const shown = sortConnections(all).slice(0, WELCOME_RECENT_COUNT);
  if (shown.length === 0) {
    block.classList.add("hidden");
    block.replaceChildren();
    return;
  }
  block.classList.remove("hidden");
  block.replaceChildren(
    h("div", { class: "welcome-recents-head" },
      h("span", { text: translate("welcome.quickConnect") }),
      h("small", { text: translate("welcome.savedCount", { count: all.length }) })),
    h("div", { class: "welcome-recents-grid" }, shown.map(welcomeCard)));
}

function renderGroupFilter() {
  const select = requireElement("#connection-group-filter");
  const groups = connectionGroups();
  PageState.connectionGroupFilter = resolveGroupFilter(PageState.connectionGroupFilter, groups);
  select.replaceChildren(
    h("option", { value: "all", "data-i18n": "sidebar.allGroups", text: translate("sidebar.allGroups") }),
    h("option", { value: "favorites", "data-i18n": "sidebar.onlyFavorites", text: translate("sidebar.onlyFavorites") }),
    ...groups.map((name) => h("option", { value: `group:${name}`, text: name })));
  select.value = PageState.connectionGroupFilter;
}

function emptyNote(key) {
  const note = h("div", { class: "empty-connections" });
  // the page's own text with its line break; no outside text goes in here
  note.innerHTML = translateHtml(key);
  return note;
}

export function renderConnections() {
  renderWelcomeRecents();
  renderGroupFilter();
  const list = requireElement("#connection-list");
  const all = [...PageState.connections.values()];
  const shown = sortConnections(filterConnections(all, {
    filter: PageState.connectionFilter, groupFilter: PageState.connectionGroupFilter,
  }, connectionMeta));
  if (all.length === 0) list.replaceChildren(emptyNote("sidebar.emptyServers"));
  else if (shown.length === 0) list.replaceChildren(emptyNote("sidebar.noMatchServers"));
  else list.replaceChildren(...shown.map(connectionCard));
}

export async function reloadConnections() {
  const profiles = await CommandBridge.listConnections();
  PageState.connections.clear();
  for (const profile of profiles) PageState.connections.set(profile.id, profile);
  renderConnections();
}

function cardOf(profileId) {
  for (const element of globalThis.document.querySelectorAll("[data-profile]")) {
    if (element.getAttribute("data-profile") === profileId) return element;
  }
  return null;
}

export async function connectSavedProfile(profile) {
  if (PageState.connecting) return;
  PageState.connecting = true;
  const card = cardOf(profile.id);
  if (card) card.classList.add("connecting-card");
  const timeout = connectTimeoutFor(connectionMeta(profile.id), PageState.workbench.settings);
  let sessionId = null;
  let prompt = null;
  let failed = false;
  try {
    sessionId = await CommandBridge.connectSaved(profile.id, timeout);
  } catch (error) {
    failed = true;
    prompt = promptAfterSavedConnect(profile.auth, error);
  }
  PageState.connecting = false;
  if (card) card.classList.remove("connecting-card");
  if (failed) {
    openHostKeyDialog(profile, prompt);
    return;
  }
  openSessionTab(sessionId, profile);
  showToast(translate("sidebar.quickConnected"));
}

async function toggleFavorite(profile) {
  const meta = { ...connectionMeta(profile.id) };
  meta.favorite = !meta.favorite;
  setConnectionMeta(profile.id, meta);
  renderConnections();
}

async function duplicateProfile(profile) {
  try {
    const copy = await CommandBridge.duplicateConnection(profile.id);
    await restoreWorkbench();
    PageState.connections.set(copy.id, copy);
    renderConnections();
    showToast(translate("sidebar.dupSuccess", { name: copy.name }));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

async function deleteProfile(profile) {
  if (!globalThis.confirm(translate("sidebar.delConfirm", { name: profile.name }))) return;
  try {
    await CommandBridge.deleteConnection(profile.id);
  } catch (error) {
    showToast(String(error), true);
    return;
  }
  PageState.connections.delete(profile.id);
  delete PageState.workbench.connection_meta[profile.id];
  renderConnections();
  showToast(translate("sidebar.delSuccess", { name: profile.name }));
}

function onListClick(event) {
  const target = event.target;
  const byAttribute = (name) => {
    const element = target.closest(`[${name}]`);
    return element ? PageState.connections.get(element.getAttribute(name)) : undefined;
  };
  const rows = [
    ["data-fav", toggleFavorite],
    ["data-edit", (profile) => openConnectionForm(profile)],
    ["data-dup", duplicateProfile],
    ["data-delete", deleteProfile],
    ["data-profile", connectSavedProfile],
  ];
  for (const [name, act] of rows) {
    if (!target.closest(`[${name}]`)) continue;
    const profile = byAttribute(name);
    if (profile) act(profile);
    return;
  }
}

async function importConnections() {
  try {
    const path = await FileDialogs.pickImportPath();
    if (typeof path !== "string" || path === "") return;
    const count = await CommandBridge.importConnections(path);
    await restoreWorkbench();
    await reloadConnections();
    showToast(count > 0 ? translate("sidebar.importSuccess", { count }) : translate("sidebar.importEmpty"));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

async function exportConnections() {
  try {
    const path = await FileDialogs.pickExportPath();
    if (typeof path !== "string" || path === "") return;
    const count = await CommandBridge.exportConnections(path);
    showToast(translate("sidebar.exportSuccess", { count }));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

function renderSidebarToggleTitle() {
  const button = requireElement("#toggle-sidebar");
  button.removeAttribute("data-i18n-title");
  button.title = translate(PageState.sidebarCollapsed ? "titlebar.expandSidebar" : "titlebar.collapseSidebar");
}

export function toggleSidebar() {
  PageState.sidebarCollapsed = !PageState.sidebarCollapsed;
  requireElement("#app-shell").classList.toggle("sidebar-collapsed", PageState.sidebarCollapsed);
  requireElement("#toggle-sidebar").classList.toggle("active", !PageState.sidebarCollapsed);
  renderSidebarToggleTitle();
  const tab = activeSession();
  if (!tab) return;
  globalThis.requestAnimationFrame(() => fitTerminal(tab));
  globalThis.setTimeout(() => fitTerminal(tab), 220);
}

export function renderLocalPrivilegeToggle() {
  const view = privilegeToggleView({
    isElevated: PageState.isElevated, canDeelevate: PageState.canDeelevate, privilege: localShellPrivilege(),
  });
  const toggle = requireElement("#local-admin-toggle");
  toggle.classList.remove(...PRIVILEGE_CLASSES);
  toggle.classList.add(...view.classes);
  toggle.title = translate(view.title);
  requireElement("#local-admin-label").textContent = translate(view.label);
}

function setPrivilege(value) {
  PageState.workbench.settings.local_shell_privilege = value;
  renderLocalPrivilegeToggle();
  scheduleWorkbenchSave();
}

function onPrivilegeToggle() {
  if (PageState.isElevated) {
    if (PageState.canDeelevate) requireElement("#admin-launch-btn").click();
    else showToast(translate("titlebar.adminSystemLockedNotify"));
    return;
  }
  setPrivilege(nextPrivilege(localShellPrivilege()));
}

export function launchLocalShell(kind, choice) {
  return openLocalTab(kind, PageState.isElevated || choice === "admin");
}

function openLocalPrivilegeDialog(kind) {
  pendingLocalShell = kind;
  requireElement("#local-priv-title").textContent =
    translate("localPriv.title", { shell: translate(SHELL_NAME_KEYS[kind] || SHELL_NAME_KEYS.power_shell) });
  requireElement("#local-priv-desc").textContent = translate("localPriv.desc");
  requireElement("#local-priv-standard-hint").textContent = translate("localPriv.standardHint");
  requireElement("#local-priv-admin-hint").textContent = translate("localPriv.adminHint");
  requireElement("#local-priv-remember").checked = false;
  requireElement("#local-shell-privilege-dialog").showModal();
}

function chooseLocalPrivilege(choice) {
  const kind = pendingLocalShell;
  pendingLocalShell = null;
  if (requireElement("#local-priv-remember").checked) setPrivilege(choice);
  requireElement("#local-shell-privilege-dialog").close();
  if (kind) launchLocalShell(kind, choice);
}

function onShellChip(kind) {
  const action = chipAction({ isElevated: PageState.isElevated, privilege: localShellPrivilege() });
  if (action.ask) openLocalPrivilegeDialog(kind);
  else launchLocalShell(kind, action.launch);
}

export function setupSidebar() {
  renderLocalPrivilegeToggle();
  onLanguageChange(() => {
    renderLocalPrivilegeToggle();
    renderConnections();
    renderSidebarToggleTitle();
  });
  requireElement("#connection-list").addEventListener("click", onListClick);
  requireElement("#welcome-recents").addEventListener("click", (event) => {
    const card = event.target.closest("[data-welcome-connect]");
    const profile = card && PageState.connections.get(card.getAttribute("data-welcome-connect"));
    if (profile) connectSavedProfile(profile);
  });
  requireElement("#add-connection").addEventListener("click", () => openConnectionForm());
  requireElement("#welcome-add").addEventListener("click", () => openConnectionForm());
  requireElement("#connection-search").addEventListener("input", (event) => {
    PageState.connectionFilter = event.target.value;
    renderConnections();
  });
  requireElement("#connection-group-filter").addEventListener("change", (event) => {
    PageState.connectionGroupFilter = event.target.value;
    renderConnections();
  });
  requireElement("#connection-sort").addEventListener("change", (event) => {
    PageState.connectionSort = event.target.value;
    renderConnections();
  });
  requireElement("#import-connections").addEventListener("click", importConnections);
  requireElement("#export-connections").addEventListener("click", exportConnections);
  requireElement("#toggle-sidebar").addEventListener("click", toggleSidebar);
  requireElement("#local-admin-toggle").addEventListener("click", onPrivilegeToggle);
  for (const chip of globalThis.document.querySelectorAll("[data-local-shell]")) {
    chip.addEventListener("click", () => onShellChip(chip.getAttribute("data-local-shell")));
  }
  requireElement("#local-priv-standard").addEventListener("click", () => chooseLocalPrivilege("standard"));
  requireElement("#local-priv-admin").addEventListener("click", () => chooseLocalPrivilege("admin"));
  requireElement("#local-shell-privilege-dialog").addEventListener("close", () => { pendingLocalShell = null; });
}
