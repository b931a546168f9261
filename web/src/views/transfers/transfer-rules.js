// The transfer queue's and the dual-pane view's rules that need no page: how
// records of the queue are merged, what the status pill and a row say, and
// the path arithmetic of the two panes.

import { translate } from "../../i18n/index.js";
import { formatSize } from "../../widgets/format.js";

const FINISHED = new Set(["completed", "failed", "cancelled"]);
const STATUS_RANK = { queued: 1, running: 2, paused: 2, completed: 3, failed: 3, cancelled: 3 };

export const isFinishedStatus = (status) => FINISHED.has(status);

const rankOf = (status) => STATUS_RANK[status] ?? 0;

// Events and command answers arrive in any order: a record of a lower rank
// never undoes a later state. An equal rank replaces (running and paused
// swap, a finished status replaces another finished one).
export function mergeTransferInto(records, item) {
  const held = records.get(item.id);
  if (held && rankOf(held.status) > rankOf(item.status)) return held;
  records.set(item.id, item);
  return item;
}

// Callers waiting for transfers to end, by id. Every caller is answered: a
// second wait on the same id must not leave the first one hanging.
export function createTransferWaiters() {
  const waiting = new Map();
  return {
    wait(id) {
      return new Promise((resolve) => {
        waiting.set(id, [...(waiting.get(id) ?? []), resolve]);
      });
    },
    settle(id) {
      const resolvers = waiting.get(id) ?? [];
      waiting.delete(id);
      for (const resolve of resolvers) resolve();
    },
    pending: (id) => waiting.has(id),
  };
}

// Where a failed transfer is tried again when its own session has gone (its
// tab reconnected under a new id, or was closed): the id of a connected SSH
// tab of the profile that session belonged to, null when its session still
// serves or no such tab is open. `tabs` are the page's tabs by id,
// `sessionProfiles` the profile id of every SSH session the page has had.
export function retrySessionFor(item, tabs, sessionProfiles) {
  if (!item || item.status !== "failed") return null;
  if (tabs.get(item.session_id)?.status === "connected") return null;
  const profileId = sessionProfiles.get(item.session_id);
  if (profileId === undefined) return null;
  for (const tab of tabs.values()) {
    if (tab.kind === "ssh" && tab.status === "connected" && tab.profile?.id === profileId) return tab.id;
  }
  return null;
}

// The record of a retry on another session takes the failed one's place in
// the list; an event of the new transfer that came first keeps its state by
// the merge rule.
export function replaceTransferRecord(records, oldId, item) {
  const held = records.get(item.id);
  const kept = held && rankOf(held.status) > rankOf(item.status) ? held : item;
  const entries = [...records].filter(([id]) => id !== item.id)
    .map(([id, record]) => (id === oldId ? [kept.id, kept] : [id, record]));
  if (!records.has(oldId)) entries.push([kept.id, kept]);
  records.clear();
  for (const [id, record] of entries) records.set(id, record);
  return kept;
}

export function transferPercent(item) {
  const total = Number(item.total_bytes) || 0;
  if (total <= 0) return item.status === "completed" ? 100 : 0;
  const done = Number(item.transferred_bytes) || 0;
  return Math.min(100, Math.floor((done * 100) / total + 0.5));
}

export function formatEta(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(Number(seconds))) return "—";
  const s = Number(seconds);
  if (s < 60) return translate("transfers.etaSec", { sec: s });
  return translate("transfers.etaMinSec", { min: Math.floor(s / 60), sec: s % 60 });
}

const STATE_KEYS = {
  queued: "transfers.queued",
  paused: "transfers.paused",
  completed: "transfers.completed",
  failed: "transfers.failed",
  cancelled: "transfers.cancelled",
};

export function transferStateText(item) {
  if (item.status === "running") {
    return Number(item.speed_bps) > 0 ? `${formatSize(item.speed_bps)}/s` : translate("transfers.running");
  }
  return STATE_KEYS[item.status] ? translate(STATE_KEYS[item.status]) : String(item.status ?? "");
}

// The status bar's pill, from every record the page holds.
export function transferPill(items) {
  const list = [...items];
  const count = (...statuses) => list.filter((item) => statuses.includes(item.status));
  const active = count("running", "queued");
  if (active.length > 0) {
    const speed = active.reduce((sum, item) => sum + (Number(item.speed_bps) || 0), 0);
    return { text: translate("transfers.pillActive", { count: active.length, speed: formatSize(speed) }), active: true };
  }
  const paused = count("paused").length;
  if (paused > 0) return { text: translate("transfers.pillPaused", { count: paused }), active: false };
  const failed = count("failed").length;
  if (failed > 0) return { text: translate("transfers.pillFailed", { count: failed }), active: false };
  if (list.length > 0) return { text: translate("transfers.pillCount", { count: list.length }), active: false };
  return { text: translate("transfers.pillIdle"), active: false };
}

// Which buttons a row offers: [action, icon, title key, extra class].
export function transferActions(status) {
  if (status === "running" || status === "queued") {
    return [["pause", "pause", "common.pause", ""], ["cancel", "x", "common.cancel", ""]];
  }
  if (status === "paused" || status === "failed") {
    const title = status === "paused" ? "common.resume" : "transfers.retryTitle";
    return [["resume", "play", title, "accent-subtle"], ["cancel", "x", "common.cancel", ""]];
  }
  return [];
}

export function transferFailureToast(item) {
  return `传输失败 (${item.file_name})：${item.error}`;
}

export function baseName(path) {
  return String(path ?? "").split(/[\\/]/).pop();
}

// Each local file goes beside the others into one remote directory; a path
// without a name (a drive, a trailing separator) is left out.
export function uploadPairs(localPaths, remoteDir, join) {
  const pairs = [];
  for (const localPath of localPaths) {
    const name = baseName(localPath);
    if (name !== "") pairs.push([localPath, join(remoteDir, name)]);
  }
  return pairs;
}

export const offersResume = (conflicts) => conflicts.some((conflict) => Number(conflict.part_bytes) > 0);

// --- Dual-pane paths --------------------------------------------------------

// Up one level under either separator: E:\Users goes to E:\, E:\ stays, and
// a directory right under the POSIX root goes to "/".
export function localParent(path) {
  const text = String(path ?? "");
  const parent = text.replace(/[\\/][^\\/]+[\\/]?$/, "");
  if (parent === text) return text;
  if (parent === "") return text.startsWith("/") ? "/" : text;
  return parent.endsWith(":") ? `${parent}\\` : parent;
}

export function remoteParent(path) {
  if (path === "/") return "/";
  const parent = String(path ?? "").replace(/\/[^/]+\/?$/, "");
  return parent === "" ? "/" : parent;
}

const localSeparator = (localDir) => (String(localDir ?? "").includes("\\") ? "\\" : "/");

// A name the server sent must stay one entry inside the local directory: no
// empty name, no "." or "..", no separator and no NUL. null when it would not.
export function localTargetPath(localDir, name) {
  const separator = localSeparator(localDir);
  const text = String(name ?? "");
  if (text === "" || text === "." || text === ".." || /[/\0]/.test(text) || text.includes(separator)) return null;
  return `${String(localDir ?? "").replace(/[\\/]+$/, "")}${separator}${text}`;
}

const DIFF_PILLS = {
  only_local: ["diff-pill only-local", "dual.diffOnlyLocal"],
  only_remote: ["diff-pill only-remote", "dual.diffOnlyRemote"],
  newer_local: ["diff-pill diff-warn", "dual.diffNewerLocal"],
  newer_remote: ["diff-pill diff-warn", "dual.diffNewerRemote"],
  size_diff: ["diff-pill diff-warn", "dual.diffSizeDiff"],
  same: ["diff-pill same", "dual.diffSame"],
};

export function diffStatusPill(status) {
  const [className, key] = DIFF_PILLS[status] ?? DIFF_PILLS.size_diff;
  return { className, text: translate(key) };
}

export function visibleCompareRows(entries, onlyDifferences) {
  return onlyDifferences ? entries.filter((entry) => entry.status !== "same") : entries.slice();
}

const UPLOAD_SYNC = new Set(["only_local", "newer_local", "size_diff"]);
const DOWNLOAD_SYNC = new Set(["only_remote", "newer_remote", "size_diff"]);

export function uploadSyncEntries(entries) {
  return entries.filter((entry) => !entry.is_dir && entry.local_path && UPLOAD_SYNC.has(entry.status));
}

export function downloadSyncEntries(entries) {
  return entries.filter((entry) => !entry.is_dir && entry.remote_path && DOWNLOAD_SYNC.has(entry.status));
}
