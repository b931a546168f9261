// The command history: capture from every tab, the outcome marks, and the
// history dialog with its search, de-duplication, re-run and delete.

import { onLanguageChange, translate, translateHtml } from "../../i18n/index.js";
import { PageState, activeSession, scheduleWorkbenchSave } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { escapeHtml, requireElement } from "../../widgets/dom.js";
import { formatDateTime } from "../../widgets/format.js";
import { iconSvg } from "../../widgets/icons.js";
import { provideCollaborators } from "../collaborators.js";
import {
  appendOutputTail, clampSelection, commandToRecord, followTypedInput, makeHistoryEntry,
  outputLooksLikeError, pushHistoryEntry, visibleHistory, wrapSelection,
} from "./history-rules.js";
import { recallCommands } from "../sessions/terminal-rules.js";
import { sendToTerminal } from "../sessions/terminal-view.js";

let historySelection = 0;

const dialog = () => requireElement("#history-dialog");
const isOpen = () => dialog().open;
const history = () => PageState.workbench.history;

function rerenderIfOpen() {
  if (isOpen()) renderHistory();
}

// Every path that records (typed lines, the quick command bar, snippets and
// replays) checks the prompt on the screen: text sent while a password prompt
// waits is the password, wherever it was typed.
export function recordHistory(tab, text, outcome) {
  if (!tab || !tab.profile) return null;
  const command = commandToRecord(text, tab.recentOutputTail);
  if (command === null) return null;
  const entry = makeHistoryEntry(tab.profile, command, outcome);
  pushHistoryEntry(history(), entry);
  PageState.historyCursor = -1;
  scheduleWorkbenchSave();
  rerenderIfOpen();
  return entry;
}

export function trackTypedInput(tab, data) {
  const { buffer, completed } = followTypedInput(tab.inputBuffer, data);
  tab.inputBuffer = buffer;
  for (const line of completed) {
    if (line.trim() === "") continue;
    const entry = recordHistory(tab, line, "sent");
    if (entry) tab.lastHistoryEntryId = entry.id;
  }
}

export function setHistoryOutcome(entryId, outcome) {
  const entry = history().find((item) => item.id === entryId);
  if (!entry || entry.outcome === outcome) return;
  entry.outcome = outcome;
  scheduleWorkbenchSave();
  rerenderIfOpen();
}

export function trackOutput(tab, text) {
  tab.recentOutputTail = appendOutputTail(tab.recentOutputTail, text);
  if (tab.lastHistoryEntryId && outputLooksLikeError(text)) setHistoryOutcome(tab.lastHistoryEntryId, "error");
}

export function recallList() {
  return recallCommands(history());
}

const shownList = () => visibleHistory(history(), PageState.historyFilter, PageState.historyDedupe);

const OUTCOME_KEYS = { sent: "history.outcomeSent", error: "history.outcomeError", failed: "history.outcomeFailed" };

function rowMarkup(entry, index) {
  const outcome = OUTCOME_KEYS[entry.outcome] ? entry.outcome : "sent";
  const id = escapeHtml(entry.id);
  const button = (attribute, iconName, titleKey) =>
    `<button type="button" class="icon-button" ${attribute}="${id}" title="${escapeHtml(translate(titleKey))}">${iconSvg(iconName)}</button>`;
  return `<div class="history-row${index === historySelection ? " selected" : ""}" data-history-id="${id}" data-index="${index}">
  <div class="history-main">
    <code class="history-command">${escapeHtml(entry.command)}</code>
    <div class="history-meta"><span>${escapeHtml(entry.server_name)} · ${escapeHtml(entry.host)}</span><span>${escapeHtml(formatDateTime(entry.timestamp))}</span><span class="history-outcome ${outcome}">${escapeHtml(translate(OUTCOME_KEYS[outcome]))}</span></div>
  </div>
  <div class="history-actions">${button("data-history-fill", "edit", "history.fillTitle")}${button("data-history-run", "play", "history.runTitle")}${button("data-history-del", "trash", "history.delTitle")}</div>
</div>`;
}

export function renderHistory() {
  const shown = shownList();
  historySelection = clampSelection(historySelection, shown.length);
  const list = requireElement("#history-list");
  list.innerHTML = shown.length === 0
    ? `<div class="empty-drawer">${translateHtml("history.empty")}</div>`
    : shown.map(rowMarkup).join("");
}

export function openHistory() {
  historySelection = 0;
  const search = requireElement("#history-search");
  search.value = PageState.historyFilter;
  requireElement("#history-dedupe").checked = PageState.historyDedupe;
  renderHistory();
  if (!isOpen()) dialog().showModal();
  search.focus();
}

function copyToClipboard(text) {
  try {
    Promise.resolve(globalThis.navigator.clipboard.writeText(text)).catch(() => {});
  } catch {
    // no clipboard: the toast still says what happened
  }
}

export async function replayHistoryEntry(entry, execute) {
  const tab = activeSession();
  if (!tab || tab.status !== "connected") {
    copyToClipboard(entry.command);
    showToast(translate("history.copiedNoTerm"));
    return;
  }
  if (isOpen()) dialog().close();
  await sendToTerminal(tab, entry.command, execute);
  tab.terminal.focus();
}

const entryById = (id) => history().find((entry) => entry.id === id);

function clearHistory() {
  const count = history().length;
  if (count === 0) return;
  if (!globalThis.confirm(translate("history.clearConfirm", { count }))) return;
  PageState.workbench.history = [];
  scheduleWorkbenchSave();
  renderHistory();
  showToast(translate("history.cleared"));
}

function onListClick(event) {
  const action = [["data-history-del", "del"], ["data-history-run", "run"], ["data-history-fill", "fill"]]
    .map(([attribute, name]) => [event.target.closest(`[${attribute}]`), attribute, name])
    .find(([element]) => element);
  if (action) {
    const [element, attribute, name] = action;
    const id = element.getAttribute(attribute);
    if (name === "del") {
      PageState.workbench.history = history().filter((entry) => entry.id !== id);
      scheduleWorkbenchSave();
      renderHistory();
      return;
    }
    const entry = entryById(id);
    if (entry) replayHistoryEntry(entry, name === "run");
    return;
  }
  const row = event.target.closest(".history-row");
  if (!row) return;
  historySelection = Number(row.getAttribute("data-index")) || 0;
  renderHistory();
}

function onDialogKey(event) {
  const shown = shownList();
  if (shown.length === 0) return;
  if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    historySelection = wrapSelection(historySelection, event.key === "ArrowDown" ? 1 : -1, shown.length);
    renderHistory();
    const selected = requireElement("#history-list").querySelector(".history-row.selected");
    if (selected) selected.scrollIntoView({ block: "nearest" });
  } else if (event.key === "Enter") {
    event.preventDefault();
    const entry = shown[clampSelection(historySelection, shown.length)];
    if (entry) replayHistoryEntry(entry, !event.shiftKey);
  }
}

export function setupHistory() {
  provideCollaborators({ trackTypedInput, trackOutput, recordHistory, recallList, openHistory });
  const search = requireElement("#history-search");
  search.addEventListener("input", () => {
    PageState.historyFilter = search.value;
    historySelection = 0;
    renderHistory();
  });
  const dedupe = requireElement("#history-dedupe");
  dedupe.addEventListener("change", () => {
    PageState.historyDedupe = dedupe.checked;
    historySelection = 0;
    renderHistory();
  });
  requireElement("#history-clear").addEventListener("click", clearHistory);
  requireElement("#history-list").addEventListener("click", onListClick);
  dialog().addEventListener("keydown", onDialogKey);
  requireElement("#open-history").addEventListener("click", openHistory);
  onLanguageChange(rerenderIfOpen);
}
