// The dual-pane view of an SSH tab: a local directory on the left, the tab's
// remote directory on the right, single uploads and downloads between them,
// and the one-level comparison with its row and bulk synchronisation.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { onLanguageChange, translate } from "../../i18n/index.js";
import { activeSession } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { escapeHtml, requireElement } from "../../widgets/dom.js";
import { formatSize } from "../../widgets/format.js";
import { iconSvg } from "../../widgets/icons.js";
import { syncSelect } from "../../widgets/select.js";
import { createVirtualList } from "../../widgets/virtual-list.js";
import { collaborators, provideCollaborators } from "../collaborators.js";
import {
  diffStatusPill, downloadSyncEntries, localParent, localTargetPath, remoteParent, uploadSyncEntries,
  visibleCompareRows,
} from "./transfer-rules.js";

// One set for the page: switching tabs in this mode lists them anew.
const dual = {
  localEntries: [],
  remoteEntries: [],
  compareResult: null,
  onlyDifferences: true,
};

const activeSshTab = () => {
  const tab = activeSession();
  return tab && tab.kind !== "local" ? tab : null;
};

// --- Listing --------------------------------------------------------------------

function fillQuickPaths(locations) {
  const select = requireElement("#dual-local-quick");
  const options = [`<option value="">${escapeHtml(translate("dual.quickPathOpt"))}</option>`];
  for (const [label, path] of locations) {
    options.push(`<option value="${escapeHtml(path)}">${escapeHtml(label)}</option>`);
  }
  select.innerHTML = options.join("");
  select.value = "";
  syncSelect(select);
}

async function remoteDirectoryOf(tab) {
  if (tab.path) return tab.path;
  try {
    return await CommandBridge.resolveRemotePath(tab.id, ".");
  } catch {
    return "/";
  }
}

async function listBothSides(tab) {
  fillQuickPaths(await CommandBridge.localQuickPaths());
  const [localDir, localEntries] = await CommandBridge.listLocalDirectory(tab.localPath ?? "");
  tab.localPath = localDir;
  requireElement("#dual-local-path").value = localDir;
  dual.localEntries = localEntries;
  tab.path = await remoteDirectoryOf(tab);
  const remoteEntries = await CommandBridge.listDirectory(tab.id, tab.path);
  requireElement("#dual-remote-path").value = tab.path;
  dual.remoteEntries = remoteEntries;
}

export async function refreshDualPane() {
  const tab = activeSshTab();
  if (!tab) return;
  dual.compareResult = null;
  try {
    await listBothSides(tab);
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  renderDualView();
}

// --- Panes ----------------------------------------------------------------------

const badge = (isDir) =>
  `<span class="file-icon-badge${isDir ? " is-dir" : ""}">${iconSvg(isDir ? "folder" : "file")}</span>`;

function paneRow(entry, side) {
  const isDir = entry.is_dir === true;
  const path = escapeHtml(entry.path);
  const name = escapeHtml(entry.name);
  const size = isDir ? translate("common.dir") : formatSize(entry.size);
  let action = "";
  if (!isDir && side === "local") {
    action = `<button type="button" class="icon-button" data-dual-upload="${path}" title="${escapeHtml(translate("dual.uploadToRight"))}">${iconSvg("upload")}</button>`;
  } else if (!isDir) {
    action = `<button type="button" class="icon-button" data-dual-download="${path}" data-name="${name}" title="${escapeHtml(translate("dual.downloadToLeft"))}">${iconSvg("download")}</button>`;
  }
  return `<div class="dual-row" data-${side}-path="${path}" data-dir="${isDir}" data-name="${name}">
  <button type="button" class="dual-entry-btn${isDir ? " is-dir" : ""}" title="${name}">${badge(isDir)}<span class="dual-name">${name}</span></button>
  <small>${escapeHtml(size)}</small><span class="dual-row-action">${action}</span></div>`;
}

// The style sheet's row heights: the lists draw only the rows in view.
const PANE_ROW_HEIGHT = 34;
const COMPARE_ROW_HEIGHT = 43;
const lists = {};

// One row's markup as its element.
function fromMarkup(html) {
  const holder = globalThis.document.createElement("template");
  holder.innerHTML = html;
  return holder.content.firstElementChild;
}

function showRows(list, view, items, emptyKey) {
  if (items.length > 0) {
    view.show(items);
    return;
  }
  view.detach();
  list.innerHTML = `<div class="empty-drawer">${escapeHtml(translate(emptyKey))}</div>`;
}

function renderPane(side, entries, emptyKey) {
  const list = requireElement(`#dual-${side}-list`);
  lists[side] ??= createVirtualList(list, { rowHeight: PANE_ROW_HEIGHT, makeRow: (entry) => fromMarkup(paneRow(entry, side)) });
  showRows(list, lists[side], entries, emptyKey);
}

// --- Comparison ------------------------------------------------------------------

function compareCell(entry, side) {
  const path = side === "local" ? entry.local_path : entry.remote_path;
  const size = side === "local" ? entry.local_size : entry.remote_size;
  const name = path ? escapeHtml(entry.name) : "—";
  const shownSize = size !== null && size !== undefined && !entry.is_dir ? `<small>${formatSize(size)}</small>` : "";
  return `<div class="dual-cell">${badge(entry.is_dir)}<span class="dual-name">${name}</span>${shownSize}</div>`;
}

function compareRow(entry) {
  const pill = diffStatusPill(entry.status);
  const name = escapeHtml(entry.name);
  const buttons = [];
  if (!entry.is_dir && entry.local_path) {
    buttons.push(`<button type="button" class="icon-button" data-sync-up="${name}" title="${escapeHtml(translate("dual.uploadToRemote"))}">${iconSvg("upload")}</button>`);
  }
  if (!entry.is_dir && entry.remote_path) {
    buttons.push(`<button type="button" class="icon-button" data-sync-down="${name}" title="${escapeHtml(translate("dual.downloadToLocal"))}">${iconSvg("download")}</button>`);
  }
  return `<div class="dual-diff-row">${compareCell(entry, "local")}
  <div class="dual-diff-center"><span class="${pill.className}">${escapeHtml(pill.text)}</span><div class="dual-sync-btns">${buttons.join("")}</div></div>
  ${compareCell(entry, "remote")}</div>`;
}

function renderComparison() {
  const rows = visibleCompareRows(dual.compareResult, dual.onlyDifferences);
  const list = requireElement("#dual-diff-list");
  lists.compare ??= createVirtualList(list, { rowHeight: COMPARE_ROW_HEIGHT, makeRow: (entry) => fromMarkup(compareRow(entry)) });
  showRows(list, lists.compare, rows, "dual.diffAllSame");
}

export function renderDualView() {
  const comparing = dual.compareResult !== null;
  requireElement("#dual-panes-grid").classList.toggle("hidden", comparing);
  requireElement("#dual-diff-view").classList.toggle("hidden", !comparing);
  if (comparing) {
    renderComparison();
    return;
  }
  renderPane("local", dual.localEntries, "dual.emptyLocal");
  renderPane("remote", dual.remoteEntries, "dual.emptyRemote");
}

async function compareAgain(tab) {
  dual.compareResult = await CommandBridge.compareLocalRemote(tab.id, tab.localPath, tab.path);
  renderDualView();
}

async function compare() {
  const tab = activeSshTab();
  if (!tab) return;
  try {
    await compareAgain(tab);
    showToast(translate("dual.compareDone", { count: dual.compareResult.length }));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

// --- Transfers -------------------------------------------------------------------

// The local target of a download; a name that would leave the local
// directory is refused with a toast.
function downloadTarget(tab, name) {
  const target = localTargetPath(tab.localPath, name);
  if (target === null) showToast(translate("dual.unsafeName", { name }), true);
  return target;
}

async function downloadInto(tab, remotePath, name) {
  const target = downloadTarget(tab, name);
  if (target !== null) await collaborators.queueDownload(tab, remotePath, target);
}

const findCompared = (name) => (dual.compareResult ?? []).find((entry) => entry.name === name);

async function syncRowUp(tab, name) {
  const entry = findCompared(name);
  if (!entry || !entry.local_path) return;
  await collaborators.uploadFiles(tab, [entry.local_path], tab.path);
  try {
    await compareAgain(tab);
  } catch {
    // the rows of the last comparison stay
  }
}

async function syncRowDown(tab, name) {
  const entry = findCompared(name);
  if (entry && entry.remote_path) await downloadInto(tab, entry.remote_path, entry.name);
}

async function bulkUpload(tab) {
  const entries = uploadSyncEntries(dual.compareResult ?? []);
  if (entries.length === 0) {
    showToast(translate("dual.noUploadSync"));
    return;
  }
  if (!globalThis.confirm(translate("dual.confirmSyncUp", { count: entries.length, path: tab.path }))) return;
  await collaborators.uploadFiles(tab, entries.map((entry) => entry.local_path), tab.path);
  await refreshDualPane();
}

async function bulkDownload(tab) {
  const entries = downloadSyncEntries(dual.compareResult ?? []);
  if (entries.length === 0) {
    showToast(translate("dual.noDownloadSync"));
    return;
  }
  if (!globalThis.confirm(translate("dual.confirmSyncDown", { count: entries.length, path: tab.localPath }))) return;
  for (const entry of entries) await downloadInto(tab, entry.remote_path, entry.name);
}

// --- Set-up ------------------------------------------------------------------------

function openDirectoryRow(tab, row) {
  if (row.hasAttribute("data-local-path")) tab.localPath = row.getAttribute("data-local-path");
  else tab.path = row.getAttribute("data-remote-path");
  return refreshDualPane();
}

function onPanesClick(event) {
  const tab = activeSshTab();
  const target = event.target.closest ? event.target : null;
  if (!tab || !target) return;
  const upload = target.closest("[data-dual-upload]");
  const download = target.closest("[data-dual-download]");
  const row = target.closest(".dual-row");
  if (upload) {
    return collaborators.uploadFiles(tab, [upload.getAttribute("data-dual-upload")], tab.path)
      .then(() => refreshDualPane());
  }
  if (download) {
    return downloadInto(tab, download.getAttribute("data-dual-download"), download.getAttribute("data-name"));
  }
  if (row && row.getAttribute("data-dir") === "true") return openDirectoryRow(tab, row);
  return undefined;
}

function onDiffClick(event) {
  const tab = activeSshTab();
  const target = event.target.closest ? event.target : null;
  if (!tab || !target) return undefined;
  const up = target.closest("[data-sync-up]");
  if (up) return syncRowUp(tab, up.getAttribute("data-sync-up"));
  const down = target.closest("[data-sync-down]");
  if (down) return syncRowDown(tab, down.getAttribute("data-sync-down"));
  return undefined;
}

// Every handler's failure ends as an error toast, never as an unhandled
// rejection.
const guarded = (handler) => (...args) => {
  Promise.resolve(handler(...args)).catch((error) => showToast(errorText(error), true));
};

const withTab = (action) => guarded(() => {
  const tab = activeSshTab();
  return tab ? action(tab) : undefined;
});

function onPathEnter(field, apply) {
  requireElement(field).addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    const tab = activeSshTab();
    if (!tab) return;
    apply(tab, event.target.value);
    guarded(refreshDualPane)();
  });
}

function wireNavigation() {
  requireElement("#dual-local-up").addEventListener("click", withTab((tab) => {
    tab.localPath = localParent(tab.localPath);
    return refreshDualPane();
  }));
  requireElement("#dual-remote-up").addEventListener("click", withTab((tab) => {
    tab.path = remoteParent(tab.path || "/");
    return refreshDualPane();
  }));
  onPathEnter("#dual-local-path", (tab, value) => { tab.localPath = value; });
  onPathEnter("#dual-remote-path", (tab, value) => { tab.path = value; });
  requireElement("#dual-local-quick").addEventListener("change", withTab((tab) => {
    const value = requireElement("#dual-local-quick").value;
    if (value === "") return undefined;
    tab.localPath = value;
    return refreshDualPane();
  }));
}

function wireActions() {
  requireElement("#dual-refresh-btn").addEventListener("click", guarded(refreshDualPane));
  requireElement("#dual-compare-btn").addEventListener("click", guarded(compare));
  requireElement("#dual-panes-grid").addEventListener("click", guarded(onPanesClick));
  requireElement("#dual-diff-list").addEventListener("click", guarded(onDiffClick));
  requireElement("#dual-sync-up-missing").addEventListener("click", withTab(bulkUpload));
  requireElement("#dual-sync-down-missing").addEventListener("click", withTab(bulkDownload));
  requireElement("#dual-exit-diff-btn").addEventListener("click", () => {
    dual.compareResult = null;
    renderDualView();
  });
  requireElement("#dual-only-diff").addEventListener("change", (event) => {
    dual.onlyDifferences = event.target.checked;
    if (dual.compareResult !== null) renderDualView();
  });
}

function renderQuickOption() {
  const first = requireElement("#dual-local-quick").querySelector('option[value=""]');
  if (first) first.textContent = translate("dual.quickPathOpt");
  syncSelect(requireElement("#dual-local-quick"));
}

export function setupDualPane() {
  dual.onlyDifferences = requireElement("#dual-only-diff").checked;
  fillQuickPaths([]);
  wireNavigation();
  wireActions();
  provideCollaborators({ refreshDualPane });
  onLanguageChange(() => {
    renderQuickOption();
    if (activeSession()?.mode === "dual") renderDualView();
  });
}
