// The terminal view of a tab: the widget's handlers and key filter, sending
// text to a session, the search over the buffer, clearing, saving the buffer
// as a log, and the quick command bar.

import { CommandBridge, FileDialogs } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { translate } from "../../i18n/index.js";
import { PageState, activeSession } from "../../state/page-state.js";
import { applyTheme, terminalPalette } from "../../themes/themes.js";
import { bufferRows } from "../../terminal/widget.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { formatSize } from "../../widgets/format.js";
import { collaborators, provideCollaborators } from "../collaborators.js";
import {
  commandData, findMatches, keyFilterAction, logFileName, recallNewer, recallOlder, scrollTopFor,
  searchCountText, terminalText, wrappedIndex,
} from "./terminal-rules.js";

const ignore = () => {};
const isConnected = (tab) => tab.status === "connected";

function copyText(text) {
  try {
    Promise.resolve(globalThis.navigator.clipboard.writeText(text)).catch(ignore);
  } catch {
    // no clipboard: nothing to do
  }
}

async function readClipboard() {
  try {
    return String((await globalThis.navigator.clipboard.readText()) ?? "");
  } catch {
    return "";
  }
}

async function pasteInto(tab) {
  const text = await readClipboard();
  if (text === "" || !isConnected(tab)) return;
  CommandBridge.terminalInput(tab.id, text).catch(ignore);
}

function sendTyped(tab, data) {
  if (!isConnected(tab)) return;
  collaborators.trackTypedInput(tab, data);
  CommandBridge.terminalInput(tab.id, data).catch((error) => showToast(String(error), true));
}

// Sizes reach the native side only for a connected session; the tab sends
// its size itself at the moment it turns connected.
export function sendTerminalSize(tab) {
  if (!isConnected(tab)) return;
  CommandBridge.terminalResize(tab.id, tab.terminal.cols, tab.terminal.rows).catch(ignore);
}

function filterKey(tab, event) {
  if (event.type !== "keydown") return true;
  const action = keyFilterAction(event);
  if (action === "pass") return true;
  if (action === "copy") {
    const selection = tab.terminal.getSelection();
    if (selection) copyText(selection);
  } else if (action === "paste") {
    // the web view's own paste would hand the text to the widget a second time
    event.preventDefault();
    pasteInto(tab);
  } else if (action === "font+" || action === "font-") {
    event.preventDefault();
    collaborators.stepFontSize(action === "font+" ? 1 : -1);
  }
  return false;
}

function onRightClick(tab, event) {
  if (!PageState.workbench.settings.right_click_paste) return;
  event.preventDefault();
  const selection = tab.terminal.getSelection();
  if (selection) {
    copyText(selection);
    tab.terminal.clearSelection();
    showToast(translate("term.copiedSelection"));
    return;
  }
  pasteInto(tab);
}

export function wireTerminal(tab) {
  const { terminal } = tab;
  terminal.onData((data) => sendTyped(tab, data));
  terminal.onResize(() => sendTerminalSize(tab));
  terminal.onSelectionChange(() => {
    if (!PageState.workbench.settings.copy_on_select) return;
    const selection = terminal.getSelection();
    if (selection) copyText(selection);
  });
  terminal.attachCustomKeyEventHandler((event) => filterKey(tab, event));
  tab.element.addEventListener("contextmenu", (event) => onRightClick(tab, event));
}

export async function sendToTerminal(tab, text, execute = true) {
  if (!tab || !isConnected(tab)) {
    showToast(translate("term.notConnected"), true);
    return;
  }
  try {
    await CommandBridge.terminalInput(tab.id, commandData(text, execute));
  } catch (error) {
    if (execute) collaborators.recordHistory(tab, text, "failed", { skipPromptCheck: true });
    showToast(errorText(error), true);
    return;
  }
  if (execute) {
    const entry = collaborators.recordHistory(tab, text, "sent", { skipPromptCheck: true });
    if (entry && entry.id) tab.lastHistoryEntryId = entry.id;
  } else {
    tab.inputBuffer = text;
  }
}

export function fitTerminal(tab) {
  try {
    tab.fit.fit();
  } catch {
    // a hidden host has no size yet; the next fit catches up
  }
}

export function applyTerminalSettings() {
  const settings = PageState.workbench.settings;
  applyTheme(settings.theme);
  for (const tab of PageState.sessions.values()) {
    tab.terminal.options.fontFamily = settings.font_family;
    tab.terminal.options.fontSize = settings.font_size;
    tab.terminal.options.theme = terminalPalette(settings.theme);
    fitTerminal(tab);
  }
}

// The page keeps one list of matches: after a tab switch the arrows walk the
// earlier tab's matches until the next search.
const search = { matches: [], index: -1 };

export function searchState() {
  return search;
}

const searchInput = () => requireElement("#terminal-search-input");
const searchCase = () => requireElement("#terminal-search-case");
const setCount = (text) => { requireElement("#terminal-search-count").textContent = text; };

export function showSearchMatch(index) {
  const tab = activeSession();
  if (search.matches.length === 0 || !tab) return;
  search.index = wrappedIndex(index, search.matches.length);
  const match = search.matches[search.index];
  tab.terminal.scrollToLine(scrollTopFor(match));
  tab.terminal.select(match.col, match.line, match.length);
  setCount(searchCountText(search.index, search.matches.length));
}

export function searchTerminal(tab, query, caseSensitive) {
  search.matches = [];
  search.index = -1;
  if (!tab) return;
  if (query === "") {
    setCount("0 / 0");
    tab.terminal.clearSelection();
    return;
  }
  search.matches = findMatches(bufferRows(tab.terminal), query, caseSensitive);
  if (search.matches.length === 0) {
    setCount("0 / 0");
    tab.terminal.clearSelection();
    return;
  }
  showSearchMatch(search.matches.length - 1);
}

const searchActive = () => searchTerminal(activeSession(), searchInput().value, searchCase().checked);

export function openSearch() {
  if (!activeSession()) return;
  requireElement("#terminal-search-bar").classList.remove("hidden");
  const input = searchInput();
  input.focus();
  input.select();
  if (input.value !== "") searchActive();
}

export function closeSearch() {
  requireElement("#terminal-search-bar").classList.add("hidden");
  const tab = activeSession();
  if (tab) tab.terminal.focus();
}

export function clearTerminal() {
  const tab = activeSession();
  if (!tab) return;
  tab.terminal.clear();
  tab.terminal.focus();
}

export async function saveTerminalLog(tab) {
  if (!tab) return;
  const text = terminalText(bufferRows(tab.terminal));
  if (text.trim() === "") {
    showToast(translate("term.noOutputToSave"));
    return;
  }
  try {
    const path = await FileDialogs.pickLogSavePath(logFileName(tab.profile.name, new Date()));
    if (typeof path !== "string" || path === "") return;
    const written = await CommandBridge.saveTextLog(path, `${text}\n`);
    showToast(translate("term.logSaved", { size: formatSize(written) }));
  } catch (error) {
    showToast(errorText(error), true);
  }
}

function onSearchKey(event) {
  if (event.key === "Escape") {
    event.preventDefault();
    closeSearch();
  } else if (event.key === "Enter") {
    event.preventDefault();
    if (search.matches.length === 0) searchActive();
    else showSearchMatch(search.index + (event.shiftKey ? -1 : 1));
  }
}

function sendQuickCommand() {
  const input = requireElement("#quick-command-input");
  const tab = activeSession();
  if (input.value.trim() === "" || !tab) return;
  const text = input.value;
  input.value = "";
  PageState.historyCursor = -1;
  sendToTerminal(tab, text, true);
  tab.terminal.focus();
}

function onQuickCommandKey(event) {
  const input = event.currentTarget;
  if (event.key === "ArrowUp") {
    const step = recallOlder(PageState.historyCursor, collaborators.recallList());
    if (!step) return;
    event.preventDefault();
    PageState.historyCursor = step.cursor;
    input.value = step.text;
  } else if (event.key === "ArrowDown") {
    event.preventDefault();
    const step = recallNewer(PageState.historyCursor, collaborators.recallList());
    PageState.historyCursor = step.cursor;
    input.value = step.text;
  } else if (event.key === "Enter") {
    event.preventDefault();
    sendQuickCommand();
  }
}

export function setupTerminalTools() {
  provideCollaborators({ applyTerminalSettings });
  requireElement("#terminal-search-btn").addEventListener("click", openSearch);
  requireElement("#terminal-clear-btn").addEventListener("click", clearTerminal);
  requireElement("#terminal-save-log-btn").addEventListener("click", () => saveTerminalLog(activeSession()));
  const input = searchInput();
  input.addEventListener("input", searchActive);
  input.addEventListener("keydown", onSearchKey);
  searchCase().addEventListener("change", searchActive);
  requireElement("#terminal-search-prev").addEventListener("click", () => showSearchMatch(search.index - 1));
  requireElement("#terminal-search-next").addEventListener("click", () => showSearchMatch(search.index + 1));
  requireElement("#terminal-search-close").addEventListener("click", closeSearch);
  requireElement("#quick-command-input").addEventListener("keydown", onQuickCommandKey);
  requireElement("#quick-command-send").addEventListener("click", sendQuickCommand);
}
