// Queries on the connection list for the sidebar and the welcome page.

import { PageState, connectionMeta } from "../state/page-state.js";

const collator = new Intl.Collator("zh-CN");
const byName = (a, b) => collator.compare(a.name ?? "", b.name ?? "");
const groupOf = (meta) => {
  const group = String(meta.group ?? "").trim();
  return group === "" ? "zzz" : group;
};

// Array.prototype.sort is stable, so equal entries keep the given order.
export function sortConnectionList(list, sort, metaOf) {
  const copy = [...list];
  switch (sort) {
    case "favorite":
      return copy.sort((a, b) =>
        Number(Boolean(metaOf(b.id).favorite)) - Number(Boolean(metaOf(a.id).favorite)) || byName(a, b));
    case "group":
      return copy.sort((a, b) =>
        collator.compare(groupOf(metaOf(a.id)), groupOf(metaOf(b.id))) || byName(a, b));
    case "recent":
      return copy.sort((a, b) => (b.updated_at ?? 0) - (a.updated_at ?? 0));
    default:
      return copy.sort(byName);
  }
}

export function sortConnections(list) {
  return sortConnectionList(list, PageState.connectionSort, connectionMeta);
}

export function groupNames(connections, metaOf) {
  const names = new Set();
  for (const profile of connections) {
    const group = String(metaOf(profile.id).group ?? "").trim();
    if (group !== "") names.add(group);
  }
  return [...names].sort(collator.compare);
}

export function connectionGroups() {
  return groupNames(PageState.connections.values(), connectionMeta);
}

export function sessionStatusOf(sessions, profileId) {
  for (const tab of sessions.values()) {
    if (tab.profile && tab.profile.id === profileId && tab.status !== "closed") return tab.status;
  }
  return undefined;
}

export function liveSessionStatus(profileId) {
  return sessionStatusOf(PageState.sessions, profileId);
}
