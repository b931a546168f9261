// The page's side of the native transfer queue: the records it knows, the
// status pill, the queue dialog with pause, resume, cancel and clearing, the
// conflict dialog, and the flows by which the files panel and the dual-pane
// view move files and folders.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { onLanguageChange, translate, translateHtml } from "../../i18n/index.js";
import { PageState } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { escapeHtml, requireElement } from "../../widgets/dom.js";
import { formatSize } from "../../widgets/format.js";
import { iconSvg } from "../../widgets/icons.js";
import { provideCollaborators } from "../collaborators.js";
import { joinRemotePath } from "../files/files-rules.js";
import {
  createTransferWaiters, formatEta, isFinishedStatus, mergeTransferInto, offersResume, replaceTransferRecord, retrySessionFor,
  transferActions, transferFailureToast, transferPercent, transferPill, transferStateText, uploadPairs,
} from "./transfer-rules.js";

const transferWaiters = createTransferWaiters();
let pendingConflictChoice = null;
let completedHandler = () => {};

const records = () => PageState.transfers;
const transferDialog = () => requireElement("#transfer-dialog");
const conflictDialog = () => requireElement("#conflict-dialog");
const dialogOpen = () => transferDialog().open === true;

export function setTransferCompletedHandler(handler) {
  completedHandler = handler;
}

export function mergeTransfer(item) {
  return mergeTransferInto(records(), item);
}

// --- Pill and list -------------------------------------------------------------

export function renderTransferPill() {
  const pill = requireElement("#transfer-status-pill");
  const { text, active } = transferPill(records().values());
  pill.textContent = text;
  pill.classList.toggle("is-active", active);
}

const iconButton = (action, icon, title, extra, id) =>
  `<button type="button" class="icon-button ${extra}" data-tx-${action}="${escapeHtml(id)}" title="${escapeHtml(translate(title))}">${iconSvg(icon)}</button>`;

function checksumMark(item) {
  if (item.checksum_detail === null || item.checksum_detail === undefined) return "";
  const verdict = item.checksum_verified === true ? " is-ok" : item.checksum_verified === false ? " is-bad" : "";
  return `<span class="transfer-checksum${verdict}">${escapeHtml(item.checksum_detail)}</span>`;
}

// The parts of a row, each as the markup of one child of the row's article.
function rowParts(item) {
  const upload = item.direction === "upload";
  const direction = upload
    ? `<span class="transfer-dir upload">${escapeHtml(translate("transfers.dirUp"))}</span>`
    : `<span class="transfer-dir download">${escapeHtml(translate("transfers.dirDown"))}</span>`;
  const name = escapeHtml(item.file_name);
  const actions = transferActions(item.status)
    .map(([action, icon, title, extra]) => iconButton(action, icon, title, extra, item.id)).join("");
  const percent = transferPercent(item);
  const local = escapeHtml(item.local_path);
  const remote = escapeHtml(item.remote_path);
  const eta = escapeHtml(translate("transfers.eta", { eta: formatEta(item.eta_seconds) }));
  return [
    `<div class="transfer-row-head"><div class="transfer-title">${direction}<strong title="${name}">${name}</strong>` +
      `<span class="transfer-state-pill"></span></div>` +
      `<div class="transfer-actions">${actions}</div></div>`,
    `<div class="transfer-paths"><span title="${local}">${local}</span><span class="transfer-arrow">→</span><span title="${remote}">${remote}</span></div>`,
    `<div class="transfer-progress-track"><div class="transfer-progress-bar" style="width: ${percent}%"></div></div>`,
    `<div class="transfer-meta"><span>${formatSize(item.transferred_bytes)} / ${formatSize(item.total_bytes)} (${percent}%)</span>` +
      `<span>${eta}</span>${checksumMark(item)}</div>`,
    ...(item.error ? [`<div class="transfer-error">${escapeHtml(item.error)}</div>`] : []),
  ];
}

const shownMarkup = new WeakMap();

function nodeOf(markup) {
  const template = globalThis.document.createElement("template");
  template.innerHTML = markup;
  const node = template.content.firstElementChild;
  shownMarkup.set(node, markup);
  return node;
}

// Progress events arrive several times a second: a row changes only the
// parts whose markup changed, so that a button under the pointer stays the
// same element and a press on it is not lost.
function patchRow(row, item) {
  row.className = `transfer-row is-${item.status}`;
  const parts = rowParts(item);
  parts.forEach((markup, index) => {
    const current = row.children[index];
    if (!current) row.append(nodeOf(markup));
    else if (shownMarkup.get(current) !== markup) current.replaceWith(nodeOf(markup));
  });
  while (row.children.length > parts.length) row.lastElementChild.remove();
  // the speed changes with every event: text set in place keeps the head
  row.querySelector(".transfer-state-pill").textContent = transferStateText(item);
  return row;
}

function newRow(item) {
  const row = globalThis.document.createElement("article");
  row.setAttribute("data-transfer-id", item.id);
  return patchRow(row, item);
}

export function renderTransferList() {
  const list = requireElement("#transfer-list");
  if (records().size === 0) {
    list.innerHTML = `<div class="empty-drawer">${translateHtml("transfers.empty")}</div>`;
    return;
  }
  const shown = new Map([...list.querySelectorAll(":scope > .transfer-row")].map((row) => [row.getAttribute("data-transfer-id"), row]));
  const rows = [...records().values()].map((item) => (shown.has(item.id) ? patchRow(shown.get(item.id), item) : newRow(item)));
  const inPlace = rows.length === list.children.length && rows.every((row, index) => list.children[index] === row);
  if (!inPlace) list.replaceChildren(...rows);
}

export function openTransferDialog() {
  renderTransferList();
  if (!dialogOpen()) transferDialog().showModal();
}

function renderQueue() {
  renderTransferPill();
  if (dialogOpen()) renderTransferList();
}

// Progress that changes no status is drawn at most this often: every change
// of the page costs a whole frame of painting in the web process, which
// competes with the transfer for the processor, and a transfer reports its
// progress about eight times a second (more with several at once).
const PROGRESS_DRAW_MS = 500;
let progressDraw = null;

function renderProgressSoon() {
  if (progressDraw !== null) return;
  progressDraw = setTimeout(() => {
    progressDraw = null;
    renderQueue();
  }, PROGRESS_DRAW_MS);
}

function renderQueueNow() {
  if (progressDraw !== null) clearTimeout(progressDraw);
  progressDraw = null;
  renderQueue();
}

// --- Events and waiting ------------------------------------------------------------

export function handleTransferEvent(item) {
  if (!item || typeof item.id !== "string") return;
  const before = records().get(item.id)?.status ?? null;
  mergeTransfer(item);
  if (before === "running" && records().get(item.id)?.status === "running") renderProgressSoon();
  else renderQueueNow();
  if (!isFinishedStatus(item.status) || item.status === before) return;
  transferWaiters.settle(item.id);
  if (item.status === "completed") completedHandler(item.session_id);
  else if (item.status === "failed" && item.error) showToast(transferFailureToast(item), true);
}

export function waitForTransferEnd(id) {
  if (isFinishedStatus(records().get(id)?.status)) return Promise.resolve();
  return transferWaiters.wait(id);
}

// --- Conflict dialog ------------------------------------------------------------------

function conflictRow(conflict) {
  const target = Number(conflict.target_size) > 0
    ? formatSize(conflict.target_size) : translate("conflict.onlyPart");
  const part = Number(conflict.part_bytes) > 0
    ? `<span class="conflict-part">${escapeHtml(translate("conflict.partial", { size: formatSize(conflict.part_bytes) }))}</span>` : "";
  return `<div class="conflict-row"><strong>${escapeHtml(conflict.file_name)}</strong><div class="conflict-meta">` +
    `<span>${escapeHtml(translate("conflict.source", { size: formatSize(conflict.source_size) }))}</span>` +
    `<span>${escapeHtml(translate("conflict.target", { size: target }))}</span>${part}</div></div>`;
}

function settleConflict(choice) {
  const resolve = pendingConflictChoice;
  pendingConflictChoice = null;
  if (resolve) resolve(choice);
}

// Answers "resume", "overwrite", "rename", "skip", or null when the user
// cancels or closes the dialog.
export function askConflictChoice(conflicts) {
  settleConflict(null);
  requireElement("#conflict-list").innerHTML = conflicts.map(conflictRow).join("");
  requireElement("#conflict-resume-btn").classList.toggle("hidden", !offersResume(conflicts));
  const dialog = conflictDialog();
  const answer = new Promise((resolve) => {
    pendingConflictChoice = resolve;
  });
  if (!dialog.open) dialog.showModal();
  return answer;
}

// The policy for a batch: "overwrite" when nothing is in the way, the user's
// choice otherwise, null when the batch is not to be queued.
async function choosePolicy(tab, direction, pairs) {
  let conflicts;
  try {
    conflicts = await CommandBridge.inspectTransferConflicts(tab.id, direction, pairs);
  } catch (error) {
    showToast(errorText(error), true);
    return null;
  }
  if (!Array.isArray(conflicts) || conflicts.length === 0) return "overwrite";
  return askConflictChoice(conflicts);
}

// --- Flows -------------------------------------------------------------------------

export async function uploadFiles(tab, localPaths, remoteDir) {
  const pairs = uploadPairs(localPaths, remoteDir, joinRemotePath);
  if (pairs.length === 0) return;
  const conflictPolicy = await choosePolicy(tab, "upload", pairs);
  if (conflictPolicy === null) return;
  const pending = [];
  for (const [localPath, remotePath] of pairs) {
    try {
      const item = mergeTransfer(await CommandBridge.enqueueTransfer({
        sessionId: tab.id, direction: "upload", localPath, remotePath, conflictPolicy,
      }));
      if (!isFinishedStatus(item.status)) pending.push(item.id);
    } catch (error) {
      showToast(errorText(error), true);
    }
  }
  renderQueue();
  await Promise.all(pending.map(waitForTransferEnd));
}

export async function queueDownload(tab, remotePath, localPath) {
  const conflictPolicy = await choosePolicy(tab, "download", [[localPath, remotePath]]);
  if (conflictPolicy === null) return;
  try {
    // Merged like every other answer: an event of this new transfer that
    // came first is the newer state.
    const item = mergeTransfer(await CommandBridge.enqueueTransfer({
      sessionId: tab.id, direction: "download", localPath, remotePath, conflictPolicy,
    }));
    renderQueue();
    showToast(translate("transfers.queuedDownload", { name: item.file_name }));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

export async function queueDirectoryTransfer(tab, direction, localDir, remoteDir) {
  try {
    const items = await CommandBridge.enqueueDirectoryTransfer({
      sessionId: tab.id, direction, localDir, remoteDir, conflictPolicy: "rename",
    });
    for (const item of items) mergeTransfer(item);
    renderQueue();
    showToast(items.length > 0
      ? translate("transfers.queuedDirFiles", { count: items.length })
      : translate("transfers.queuedDirEmpty"));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

// Files go up in one batch (one conflict question), then each folder.
export async function uploadDroppedPaths(tab, paths, remoteDir) {
  if (!paths || paths.length === 0) return;
  const kinds = await CommandBridge.classifyLocalPaths(paths);
  const files = kinds.files ?? [];
  const directories = kinds.dirs ?? [];
  if (files.length > 0) await uploadFiles(tab, files, remoteDir);
  for (const directory of directories) await queueDirectoryTransfer(tab, "upload", directory, remoteDir);
}

// --- Set-up -----------------------------------------------------------------------------

const TRANSFER_COMMANDS = {
  pause: (id) => CommandBridge.pauseTransfer(id),
  resume: (id) => CommandBridge.resumeTransfer(id),
  cancel: (id) => CommandBridge.cancelTransfer(id),
};

// The session that a failed transfer was bound to has gone: the same paths
// go again on the live session of its profile, continuing the partial file.
async function retryOnSession(failed, sessionId) {
  let item;
  try {
    item = await CommandBridge.enqueueTransfer({
      sessionId, direction: failed.direction, localPath: failed.local_path, remotePath: failed.remote_path,
      conflictPolicy: "resume",
    });
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  replaceTransferRecord(records(), failed.id, item);
  renderQueue();
}

async function runRowAction(action, id) {
  const retryOn = action === "resume" ? retrySessionFor(records().get(id), PageState.sessions, PageState.sessionProfiles) : null;
  if (retryOn !== null) {
    await retryOnSession(records().get(id), retryOn);
    return;
  }
  let item;
  try {
    item = await TRANSFER_COMMANDS[action](id);
  } catch {
    return;
  }
  records().set(item.id, item);
  renderQueue();
}

function wireList() {
  requireElement("#transfer-list").addEventListener("click", (event) => {
    const button = event.target.closest ? event.target.closest("[data-tx-pause],[data-tx-resume],[data-tx-cancel]") : null;
    if (!button) return;
    const action = ["pause", "resume", "cancel"].find((name) => button.hasAttribute(`data-tx-${name}`));
    runRowAction(action, button.getAttribute(`data-tx-${action}`));
  });
}

async function clearFinished() {
  let remaining;
  try {
    remaining = await CommandBridge.clearFinishedTransfers();
  } catch {
    return;
  }
  records().clear();
  for (const item of remaining) records().set(item.id, item);
  renderQueue();
}

function wireConflictDialog() {
  const dialog = conflictDialog();
  for (const button of dialog.querySelectorAll("[data-conflict-choice]")) {
    button.addEventListener("click", () => {
      const choice = button.getAttribute("data-conflict-choice");
      settleConflict(choice === "cancel" ? null : choice);
      dialog.close();
    });
  }
  dialog.addEventListener("close", () => settleConflict(null));
}

// The start-up has filled the records from the native list by now.
export function setupTransferQueue() {
  onLanguageChange(renderQueue);
  requireElement("#transfer-status-pill").addEventListener("click", openTransferDialog);
  requireElement("#transfer-clear-btn").addEventListener("click", clearFinished);
  wireList();
  wireConflictDialog();
  provideCollaborators({ uploadFiles, uploadDroppedPaths, queueDownload, queueDirectoryTransfer });
  renderTransferPill();
}
