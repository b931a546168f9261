// The remote files panel: one directory of the active SSH tab, moving
// through the tree, the context menu with every remote file operation, the
// create, rename, delete and permission dialogs, the panel's toggle and
// width, and local files dropped onto it.

import { CommandBridge, FileDialogs } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { onLanguageChange, translate } from "../../i18n/index.js";
import { PageState, activeSession } from "../../state/page-state.js";
import { setGlobalStatus, showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { formatSize } from "../../widgets/format.js";
import { iconSvg } from "../../widgets/icons.js";
import { attachPanelResizer } from "../../widgets/resizer.js";
import { createVirtualList } from "../../widgets/virtual-list.js";
import { collaborators, provideCollaborators } from "../collaborators.js";
import { openRemoteEditor, setupRemoteEditor } from "./editor.js";
import {
  chmodFieldText, chmodModeAfterBoxes, coalescedRunner, contextMenuItems, contextMenuPosition, dropPoint, joinRemotePath,
  parentRemotePath, parseOctalField,
} from "./files-rules.js";

let draggedPaths = [];
let openDualPane = () => {};

const doc = () => globalThis.document;
const panel = () => requireElement("#files-panel");
const menu = () => requireElement("#file-context-menu");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const tabById = (id) => PageState.sessions.get(id) ?? null;
const isConnectedSsh = (tab) => Boolean(tab) && tab.kind !== "local" && tab.status === "connected";
const connectedActive = () => {
  const tab = activeSession();
  return isConnectedSsh(tab) ? tab : null;
};

function element(tag, attributes = {}, ...children) {
  const node = doc().createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "text") node.textContent = value;
    else if (name === "class") node.className = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

// Icons are our own markup; every text from outside goes in as text.
function icon(name, className) {
  const holder = element("span", { class: className });
  holder.innerHTML = iconSvg(name);
  return holder;
}

// Every row is this tall (the style sheet's row height): a list draws only
// the rows in view.
const FILE_ROW_HEIGHT = 38;
const fileRowViews = new WeakMap();

function fileList(tab) {
  return requireElement(".file-list", tab.fileElement);
}

function fileRowView(tab) {
  let view = fileRowViews.get(tab.fileElement);
  if (!view) {
    view = createVirtualList(fileList(tab), { rowHeight: FILE_ROW_HEIGHT, makeRow: fileRow });
    fileRowViews.set(tab.fileElement, view);
  }
  return view;
}

// Shows a line or a block in place of the rows.
function showInList(tab, node) {
  fileRowView(tab).detach();
  fileList(tab).replaceChildren(node);
}

function emptyLine(text) {
  return element("div", { class: "empty-files", text });
}

function fileRow(entry) {
  const dir = entry.is_dir === true;
  const name = element("button", { type: "button", class: dir ? "file-name directory" : "file-name", "data-path": entry.path, title: entry.name },
    icon(dir ? "folder" : "file", dir ? "file-icon-badge is-dir" : "file-icon-badge"),
    element("span", { class: "file-label", text: entry.name }));
  const size = element("span", { class: "file-size", text: dir ? translate("common.dir") : formatSize(entry.size) });
  return element("div", { class: "file-row", "data-path": entry.path, "data-name": entry.name, "data-dir": String(dir) }, name, size);
}

function renderRows(tab, entries) {
  if (entries.length === 0) showInList(tab, emptyLine(translate("files.empty")));
  else fileRowView(tab).show(entries);
}

function renderError(tab, text) {
  const retry = element("button", { type: "button", class: "subtle retry-files", text: translate("common.retry") });
  retry.addEventListener("click", () => listRemoteFiles(tab.id, tab.path));
  const block = element("div", { class: "empty-files file-error" },
    element("strong", { text: translate("files.readError") }), element("span", { class: "file-error-text", text }), retry);
  showInList(tab, block);
}

async function directoryToList(tab, path) {
  if (path) return path;
  try {
    return await CommandBridge.resolveRemotePath(tab.id, ".");
  } catch {
    return "/";
  }
}

export async function listRemoteFiles(sessionOrTab, path) {
  const id = typeof sessionOrTab === "string" ? sessionOrTab : sessionOrTab && sessionOrTab.id;
  let tab = tabById(id);
  if (!isConnectedSsh(tab)) return;
  while (tab.loadingFiles) {
    await sleep(30);
    tab = tabById(id);
    if (!isConnectedSsh(tab)) return;
  }
  tab.directoryRequest += 1;
  const request = tab.directoryRequest;
  tab.loadingFiles = true;
  const isActive = () => activeSession() === tab;
  // The status line shows the listing while it runs, then what it said
  // before (ready when that was another listing); a text written meanwhile
  // stays.
  const loadingText = translate("files.loading");
  const statusLine = () => doc().getElementById("global-status")?.textContent ?? "";
  const before = isActive() ? statusLine() : "";
  if (isActive()) setGlobalStatus(loadingText);
  if (!tab.filesLoaded) showInList(tab, emptyLine(translate("files.loading")));
  try {
    const dir = await directoryToList(tab, path);
    try {
      const entries = await CommandBridge.listDirectory(tab.id, dir);
      if (request !== tab.directoryRequest) return;
      tab.path = dir;
      tab.filesLoaded = true;
      if (isActive()) requireElement("#remote-path").value = dir;
      renderRows(tab, entries);
    } catch (error) {
      if (request !== tab.directoryRequest) return;
      const text = errorText(error);
      renderError(tab, text);
      showToast(text, true);
    }
  } finally {
    if (request === tab.directoryRequest) {
      tab.loadingFiles = false;
      if (isActive() && statusLine() === loadingText) {
        setGlobalStatus(before && before !== loadingText ? before : translate("common.ready"));
      }
    }
  }
}

// A finished transfer lists its tab's folder again, once the tab's other
// transfers have finished too (or every few seconds while a long batch
// runs): a batch lists the folder once, not once for each of its files.
const RELIST_GATHER_MS = 250;
const RELIST_LONGEST_MS = 5000;
const relisters = new WeakMap();

const hasTransfersUnderWay = (sessionId) => [...PageState.transfers.values()]
  .some((item) => item.session_id === sessionId && (item.status === "queued" || item.status === "running"));

export function listAgainAfterTransfer(sessionId) {
  const tab = tabById(sessionId);
  if (!tab || tab.kind === "local") return;
  let relist = relisters.get(tab);
  if (!relist) {
    relist = coalescedRunner(() => listRemoteFiles(tab.id, tab.path),
      { gatherMs: RELIST_GATHER_MS, longestMs: RELIST_LONGEST_MS, busy: () => hasTransfersUnderWay(tab.id) });
    relisters.set(tab, relist);
  }
  relist();
}

// --- Context menu ------------------------------------------------------------

function hideMenu() {
  menu().classList.add("hidden");
  menu().replaceChildren();
}

function showMenu(event, tab, row) {
  const target = row ? { path: row.getAttribute("data-path"), name: row.getAttribute("data-name"), isDir: row.getAttribute("data-dir") === "true" } : null;
  const items = contextMenuItems(target);
  menu().replaceChildren(...items.map((item) => {
    const button = element("button", { type: "button", class: item.danger ? "menu-danger" : "", "data-action": item.action },
      icon(item.icon, "menu-icon"), element("span", { text: translate(item.key) }));
    button.addEventListener("click", () => {
      hideMenu();
      runMenuAction(item.action, tab, target);
    });
    return button;
  }));
  const place = contextMenuPosition(event.clientX, event.clientY, globalThis.innerWidth, globalThis.innerHeight);
  menu().style.left = `${place.left}px`;
  menu().style.top = `${place.top}px`;
  menu().classList.remove("hidden");
}

function copyPath(path) {
  try {
    Promise.resolve(globalThis.navigator.clipboard.writeText(path)).catch(() => {});
  } catch {
    // no clipboard: the toast still says what happened
  }
  showToast(translate("files.copiedPath", { path }));
}

function runMenuAction(action, tab, target) {
  const actions = {
    open: () => listRemoteFiles(tab.id, target.path),
    "download-dir": () => pickAndDownloadDirectory(tab, target.path),
    view: () => openRemoteEditor(tab, target.path, target.name, "view"),
    edit: () => openRemoteEditor(tab, target.path, target.name, "edit"),
    download: () => pickAndDownloadFile(tab, target.path, target.name),
    rename: () => promptRename(tab, target.path, target.name),
    chmod: () => openChmodDialog(tab, target.path),
    "copy-path": () => copyPath(target.path),
    delete: () => openDeleteDialog(tab, target.path, target.isDir),
    "new-file": () => promptNewEntry(tab, false),
    "new-dir": () => promptNewEntry(tab, true),
    upload: () => pickAndUploadFiles(tab),
    "upload-dir": () => pickAndUploadDirectory(tab),
    "dual-pane": () => openDualPane(tab),
    refresh: () => listRemoteFiles(tab.id, tab.path),
  };
  Promise.resolve(actions[action]()).catch((error) => showToast(errorText(error), true));
}

// --- Create, rename, delete ----------------------------------------------------

async function promptNewEntry(tab, isDirectory) {
  const key = isDirectory ? "files.promptNewDir" : "files.promptNewFile";
  const answer = globalThis.prompt(translate(key, { path: tab.path }));
  if (answer === null || answer.trim() === "") return;
  const path = joinRemotePath(tab.path, answer.trim());
  try {
    if (isDirectory) await CommandBridge.createRemoteDirectory(tab.id, path);
    else await CommandBridge.createRemoteFile(tab.id, path);
    showToast(translate(isDirectory ? "files.dirCreated" : "files.fileCreated"));
    await listRemoteFiles(tab.id, tab.path);
  } catch (error) {
    showToast(errorText(error), true);
  }
}

async function promptRename(tab, path, name) {
  const answer = globalThis.prompt(translate("files.promptRename"), name);
  if (answer === null || answer.trim() === "" || answer.trim() === name) return;
  const newPath = joinRemotePath(parentRemotePath(path), answer.trim());
  try {
    await CommandBridge.renameRemoteEntry(tab.id, path, newPath);
    showToast(translate("files.renamed"));
    await listRemoteFiles(tab.id, tab.path);
  } catch (error) {
    showToast(errorText(error), true);
  }
}

function openDeleteDialog(tab, path, isDirectory) {
  const dialog = requireElement("#confirm-delete-dialog");
  dialog.dataset.session = tab.id;
  dialog.dataset.path = path;
  dialog.dataset.dir = String(isDirectory);
  requireElement("#delete-target-path").textContent = path;
  requireElement("#delete-description").textContent = translate(isDirectory ? "delete.dirDesc" : "delete.fileDesc");
  dialog.showModal();
}

async function confirmDelete() {
  const dialog = requireElement("#confirm-delete-dialog");
  const tab = tabById(dialog.dataset.session);
  if (!tab) return;
  const path = dialog.dataset.path;
  try {
    await CommandBridge.deleteRemoteEntry(tab.id, path, dialog.dataset.dir === "true");
    dialog.close();
    showToast(translate("files.deleted", { path }));
    await listRemoteFiles(tab.id, tab.path);
  } catch (error) {
    showToast(errorText(error), true);
  }
}

// --- Permissions -------------------------------------------------------------

function chmodBoxes() {
  return [...doc().querySelectorAll("#chmod-dialog [data-chmod-bit]")];
}

function showChmodMode(mode) {
  requireElement("#chmod-octal").value = chmodFieldText(mode);
  setChmodBoxes(mode);
}

function setChmodBoxes(mode) {
  for (const box of chmodBoxes()) box.checked = (mode & Number.parseInt(box.getAttribute("data-chmod-bit"), 8)) !== 0;
}

function chmodBoxesMode() {
  return chmodBoxes().reduce((mode, box) => (box.checked ? mode | Number.parseInt(box.getAttribute("data-chmod-bit"), 8) : mode), 0);
}

async function openChmodDialog(tab, path) {
  let mode;
  try {
    mode = await CommandBridge.getRemotePermissions(tab.id, path);
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  const dialog = requireElement("#chmod-dialog");
  dialog.dataset.session = tab.id;
  dialog.dataset.path = path;
  requireElement("#chmod-target-path").textContent = path;
  showChmodMode(mode);
  dialog.showModal();
}

async function applyChmod(event) {
  event.preventDefault();
  const dialog = requireElement("#chmod-dialog");
  const typed = requireElement("#chmod-octal").value.trim();
  const mode = parseOctalField(typed);
  const tab = tabById(dialog.dataset.session);
  if (mode === null || !tab) {
    showToast(translate("files.invalidOctal"), true);
    return;
  }
  try {
    await CommandBridge.setRemotePermissions(tab.id, dialog.dataset.path, mode);
    dialog.close();
    showToast(translate("files.chmodUpdated", { mode: typed }));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

function setupChmodDialog() {
  requireElement("#chmod-form").addEventListener("submit", applyChmod);
  for (const box of chmodBoxes()) {
    box.addEventListener("change", () => showChmodMode(chmodModeAfterBoxes(requireElement("#chmod-octal").value, chmodBoxesMode())));
  }
  requireElement("#chmod-octal").addEventListener("input", () => {
    const mode = parseOctalField(requireElement("#chmod-octal").value);
    if (mode !== null) setChmodBoxes(mode);
  });
}

// --- Transfers from the panel -------------------------------------------------

async function pickAndUploadFiles(tab) {
  if (PageState.busy) return;
  const paths = await FileDialogs.pickUploadFile();
  if (!paths || (Array.isArray(paths) && paths.length === 0)) return;
  await collaborators.uploadFiles(tab, [].concat(paths), tab.path || "/");
  await listRemoteFiles(tab.id, tab.path);
}

async function pickAndUploadDirectory(tab) {
  const folder = await FileDialogs.pickUploadDirectory();
  if (!folder) return;
  await collaborators.queueDirectoryTransfer(tab, "upload", folder, tab.path || "/");
  await listRemoteFiles(tab.id, tab.path);
}

async function pickAndDownloadFile(tab, path, name) {
  const target = await FileDialogs.pickSavePath(name);
  if (!target) return;
  await collaborators.queueDownload(tab, path, target);
}

async function pickAndDownloadDirectory(tab, path) {
  const folder = await FileDialogs.pickDownloadDirectory();
  if (!folder) return;
  await collaborators.queueDirectoryTransfer(tab, "download", folder, path);
}

// --- Show, hide, width ----------------------------------------------------------

function refitTerminal() {
  globalThis.requestAnimationFrame(() => {
    const tab = activeSession();
    if (tab && tab.fit) {
      try {
        tab.fit.fit();
      } catch {
        // a hidden terminal has no size to fit
      }
    }
  });
}

function renderToggleTitle() {
  const hidden = panel().classList.contains("hidden");
  const toggle = requireElement("#toggle-files");
  toggle.classList.toggle("active", !hidden);
  toggle.title = translate(hidden ? "session.showFiles" : "session.hideFiles");
}

export function toggleFilesPanel() {
  const hidden = panel().classList.toggle("hidden");
  requireElement("#files-resizer").classList.toggle("hidden", hidden);
  renderToggleTitle();
  refitTerminal();
}

// --- Drag and drop of local files ----------------------------------------------

function clearDropState() {
  draggedPaths = [];
  panel().classList.remove("drag-active");
  requireElement("#file-drop-hint").classList.add("hidden");
  for (const row of doc().querySelectorAll(".file-row.drop-target")) row.classList.remove("drop-target");
}

function inside(rect, point) {
  return point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;
}

export function onFilesDragDrop(event) {
  const payload = event.payload || {};
  const kind = payload.type;
  if (kind === "leave") {
    clearDropState();
    return;
  }
  if (kind === "enter") draggedPaths = [].concat(payload.paths || []);
  const point = dropPoint(payload.position, globalThis.devicePixelRatio || 1);
  const tab = connectedActive();
  if (panel().classList.contains("hidden") || !tab || !inside(panel().getBoundingClientRect(), point)) {
    clearDropState();
    return;
  }
  const under = doc().elementFromPoint(point.x, point.y);
  const row = under && under.closest ? under.closest(".file-row") : null;
  const directoryRow = row && row.getAttribute("data-dir") === "true" ? row : null;
  const target = directoryRow ? directoryRow.getAttribute("data-path") : tab.path || "/";
  if (kind === "drop") {
    const paths = [].concat(payload.paths || []);
    clearDropState();
    if (PageState.busy) return;
    Promise.resolve(collaborators.uploadDroppedPaths(tab, paths, target))
      .then(() => listRemoteFiles(tab.id, tab.path))
      .catch((error) => showToast(errorText(error), true));
    return;
  }
  for (const other of doc().querySelectorAll(".file-row.drop-target")) other.classList.remove("drop-target");
  if (directoryRow) directoryRow.classList.add("drop-target");
  panel().classList.add("drag-active");
  requireElement("#file-drop-target").textContent = translate("files.dropProgress", { count: draggedPaths.length, dir: target });
  requireElement("#file-drop-hint").classList.remove("hidden");
}

// --- Set-up -------------------------------------------------------------------

export function setDualPaneOpener(fn) {
  openDualPane = fn;
}

function wireToolbar() {
  requireElement("#parent-directory").addEventListener("click", () => {
    const tab = activeSession();
    if (tab) listRemoteFiles(tab.id, parentRemotePath(tab.path || "/"));
  });
  requireElement("#remote-path").addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    const tab = activeSession();
    if (tab) listRemoteFiles(tab.id, event.target.value);
  });
  requireElement("#refresh-files").addEventListener("click", () => {
    const tab = activeSession();
    if (tab) listRemoteFiles(tab.id, tab.path);
  });
  requireElement("#upload-file").addEventListener("click", () => {
    const tab = connectedActive();
    if (tab) pickAndUploadFiles(tab).catch((error) => showToast(errorText(error), true));
  });
  requireElement("#toggle-files").addEventListener("click", toggleFilesPanel);
}

function wireList() {
  const containers = requireElement("#file-containers");
  containers.addEventListener("click", (event) => {
    const button = event.target.closest ? event.target.closest(".file-name.directory") : null;
    const tab = activeSession();
    if (button && tab) listRemoteFiles(tab.id, button.getAttribute("data-path"));
  });
  panel().addEventListener("contextmenu", (event) => {
    event.preventDefault();
    const tab = connectedActive();
    if (!tab) return;
    showMenu(event, tab, event.target.closest ? event.target.closest(".file-row") : null);
  });
  doc().addEventListener("click", (event) => {
    if (!menu().contains(event.target)) hideMenu();
  });
  doc().addEventListener("keydown", (event) => {
    if (event.key === "Escape") hideMenu();
  });
  requireElement("#confirm-delete-btn").addEventListener("click", confirmDelete);
}

function wireResizer() {
  attachPanelResizer({
    resizer: requireElement("#files-resizer"),
    panel: panel(),
    direction: -1,
    minWidth: 250,
    maxWidth: 620,
    getAvailableWidth: () => {
      const workspace = requireElement("#session-workspace").getBoundingClientRect().width;
      const metrics = doc().querySelector("#metrics-panel");
      const metricsWidth = metrics && !metrics.classList.contains("hidden") ? metrics.getBoundingClientRect().width : 0;
      return workspace - metricsWidth;
    },
    onFinish: refitTerminal,
  });
}

export async function setupFilesPanel() {
  wireToolbar();
  wireList();
  wireResizer();
  setupChmodDialog();
  setupRemoteEditor();
  provideCollaborators({ listRemoteFiles, toggleFilesPanel });
  onLanguageChange(() => {
    renderToggleTitle();
    const tab = connectedActive();
    if (tab && tab.filesLoaded) listRemoteFiles(tab.id, tab.path);
  });
}
