// Session tabs: the page's record of each open terminal, the tab strip, the
// shown tab and its view mode, the status badge and line, session events, and
// closing. Output for an id without a tab is held until its tab is made.

import { CommandBridge } from "../../bridge/commands.js";
import { acknowledgeOutput } from "../../bridge/shell.js";
import { errorText } from "../../bridge/errors.js";
import { onLanguageChange, translate } from "../../i18n/index.js";
import { PageState, activeSession } from "../../state/page-state.js";
import { createTabRecord } from "../../state/session-tab.js";
import { terminalPalette } from "../../themes/themes.js";
import {
  bufferRows, createTerminalWidget, loadTerminalWidget, rendererOf, stopBlinkWhenIdle, useFastRenderer,
} from "../../terminal/widget.js";
import { setGlobalStatus, showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { h, icon } from "../build.js";
import { collaborators } from "../collaborators.js";
import {
  badgeTextKey, createShownLedger, cycledIndex, decodeBase64, holdPendingOutput, isSessionNotFound,
  lastBytes, localProfile, statusLineKey, tabAddress, takePendingOutput,
} from "./session-rules.js";
import { OUTPUT_TAIL_LIMIT } from "../commands/history-rules.js";
import { fitTerminal, sendTerminalSize, wireTerminal } from "./terminal-view.js";

let onSessionsChanged = () => {};
const utf8 = new TextDecoder("utf-8", { fatal: false });
const nextFrame = (callback) => globalThis.requestAnimationFrame(callback);

function fileContainer() {
  return h("div", { class: "file-container hidden" },
    h("div", { class: "file-labels" },
      h("span", { "data-i18n": "common.name", text: translate("common.name") }),
      h("span", { "data-i18n": "common.size", text: translate("common.size") })),
    h("div", { class: "file-list" }, h("div", { class: "empty-files", text: translate("files.preparing") })));
}

// Enough bytes for the history's tail of UTF-16 code units, whatever the
// characters' widths.
const TAIL_BYTES = 4 * OUTPUT_TAIL_LIMIT;

// The native side sends more of a session's output only as the page says it
// has shown it: each chunk counts once the widget has parsed it, and the
// counts go out together after the widget's write loop.
const shown = createShownLedger();
let shownReportPlanned = false;

function reportShown() {
  shownReportPlanned = false;
  for (const [sessionId, bytes] of shown.take()) acknowledgeOutput(sessionId, bytes);
}

function countShown(sessionId, bytes) {
  shown.add(sessionId, bytes);
  if (shownReportPlanned) return;
  shownReportPlanned = true;
  globalThis.queueMicrotask(reportShown);
}

// The history follows the end of each delivery, not each chunk of it: the
// chunks of one delivery are gathered per tab and their last bytes decoded
// once, after the delivery.
const delivered = new Map();
let tailsPlanned = false;

function followDeliveredOutput() {
  tailsPlanned = false;
  for (const [tab, chunks] of delivered) collaborators.trackOutput(tab, utf8.decode(lastBytes(chunks, TAIL_BYTES)));
  delivered.clear();
}

function writeOutput(tab, bytes) {
  tab.terminal.write(bytes);
  collaborators.trackOutput(tab, utf8.decode(bytes));
}

function writeDeliveredOutput(tab, sessionId, bytes) {
  tab.terminal.write(bytes, () => countShown(sessionId, bytes.length));
  const chunks = delivered.get(tab);
  if (chunks) chunks.push(bytes);
  else delivered.set(tab, [bytes]);
  if (tailsPlanned) return;
  tailsPlanned = true;
  globalThis.queueMicrotask(followDeliveredOutput);
}

export function createSessionTab(id, profile, kind, localShell, localElevated = false) {
  const settings = PageState.workbench.settings;
  const widget = createTerminalWidget({
    palette: terminalPalette(settings.theme), fontFamily: settings.font_family, fontSize: settings.font_size,
  });
  const element = h("div", { class: "terminal-host" });
  requireElement("#terminal-panel").append(element);
  widget.terminal.open(element);
  useFastRenderer(widget.terminal);
  stopBlinkWhenIdle(widget.terminal);
  const fileElement = fileContainer();
  requireElement("#file-containers").append(fileElement);
  const metricsElement = h("div", { id: "metrics-content", class: "metrics-content" },
    h("p", { class: "metrics-placeholder", text: translate("metrics.placeholderLoading") }));
  const tab = createTabRecord({
    id, profile, kind, localShell, localElevated, widget, elements: { element, fileElement, metricsElement },
  });
  wireTerminal(tab);
  PageState.sessions.set(id, tab);
  if (kind === "ssh") PageState.sessionProfiles.set(id, profile.id);
  for (const chunk of takePendingOutput(PageState.pendingOutput, id)) writeOutput(tab, chunk);
  return tab;
}

const refreshActiveChrome = (tab) => {
  renderStatusBadge(tab.status);
  collaborators.renderReconnectControls(tab);
  setGlobalStatus(translate(statusLineKey(tab.status)));
};

function notifyChanged() {
  renderTabBar();
  onSessionsChanged();
}

// The moment a session turns connected: the file list and the metrics start,
// and the remote terminal learns the widget's size.
function startConnectedSession(tab) {
  if (tab.kind !== "ssh") return;
  collaborators.listRemoteFiles(tab, tab.path);
  collaborators.startMetricsPolling(tab);
  sendTerminalSize(tab);
}

export async function openSessionTab(sessionId, profile) {
  // Output that comes meanwhile is held for the tab.
  await loadTerminalWidget();
  const tab = createSessionTab(sessionId, profile, "ssh", null, false);
  activateTab(sessionId);
  nextFrame(() => {
    fitTerminal(tab);
    tab.terminal.focus();
  });
  try {
    const status = await CommandBridge.sessionStatus(sessionId);
    if (status !== "connected" || tab.status === "connected" || !PageState.sessions.has(tab.id)) return;
    tab.status = "connected";
    if (PageState.activeId === tab.id) refreshActiveChrome(tab);
    fitTerminal(tab);
    startConnectedSession(tab);
    notifyChanged();
  } catch (error) {
    showToast(errorText(error), true);
  }
}

export async function openLocalTab(kind, elevated = false) {
  const runElevated = PageState.isElevated || Boolean(elevated);
  let sessionId;
  try {
    await loadTerminalWidget();
    sessionId = await CommandBridge.openLocalTerminal(kind, runElevated);
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  const tab = createSessionTab(sessionId, localProfile(kind, translate), "local", kind, runElevated);
  activateTab(sessionId);
  nextFrame(() => {
    fitTerminal(tab);
    sendTerminalSize(tab);
    tab.terminal.focus();
  });
}

const toggle = (selector, hidden) => requireElement(selector).classList.toggle("hidden", hidden);

function showTabParts(tab) {
  for (const other of PageState.sessions.values()) {
    other.element.classList.toggle("hidden", other !== tab);
    other.fileElement.classList.toggle("hidden", other !== tab);
  }
  const ssh = tab.kind === "ssh";
  toggle("#session-mode-switcher", !ssh);
  toggle("#panel-toggles-group", !ssh);
  const metricsShown = ssh && requireElement("#toggle-metrics").classList.contains("active");
  const filesShown = ssh && requireElement("#toggle-files").classList.contains("active");
  toggle("#metrics-panel", !metricsShown);
  toggle("#metrics-resizer", !metricsShown);
  toggle("#files-panel", !filesShown);
  toggle("#files-resizer", !filesShown);
  const current = globalThis.document.getElementById("metrics-content");
  if (current && current !== tab.metricsElement) current.replaceWith(tab.metricsElement);
}

export function activateTab(id) {
  const tab = PageState.sessions.get(id);
  if (!tab) return;
  PageState.activeId = id;
  toggle("#welcome", true);
  toggle("#session-view", false);
  showTabParts(tab);
  requireElement("#remote-path").value = tab.path || "/";
  requireElement("#session-title").textContent = tab.profile.name;
  requireElement("#session-address").textContent = tabAddress(tab, translate);
  refreshActiveChrome(tab);
  applyMode(tab, tab.mode);
  if (tab.kind === "ssh" && tab.status === "connected") {
    collaborators.listRemoteFiles(tab, tab.path);
    collaborators.startMetricsPolling(tab);
  }
  notifyChanged();
}

function applyMode(tab, requested) {
  const mode = tab.kind === "local" ? "terminal" : requested;
  tab.mode = mode;
  for (const button of globalThis.document.querySelectorAll("[data-session-mode]")) {
    button.classList.toggle("active", button.getAttribute("data-session-mode") === mode);
  }
  toggle("#session-workspace", mode !== "terminal");
  toggle("#dual-files-view", mode !== "dual");
  toggle("#ops-view", mode !== "ops");
  if (mode === "terminal") {
    nextFrame(() => {
      fitTerminal(tab);
      tab.terminal.focus();
    });
  } else if (mode === "dual") {
    collaborators.refreshDualPane(tab);
  } else {
    collaborators.refreshOpsView(tab);
  }
}

export function setSessionMode(mode) {
  const tab = activeSession();
  if (tab) applyMode(tab, mode);
}

export function renderStatusBadge(status) {
  const badge = requireElement("#session-status-badge");
  badge.className = `session-status-badge ${status}`;
  badge.removeAttribute("data-i18n");
  badge.textContent = translate(badgeTextKey(status));
}

function tabElement(tab) {
  const label = tab.kind === "local" ? translate("session.localPrefix") + tab.profile.name : tab.profile.name;
  const badge = tab.kind === "local" && tab.localElevated
    ? h("span", { class: "tab-admin-badge", title: translate("session.localAdminBadgeTitle") }, icon("shield"))
    : null;
  return h("div", { class: tab.id === PageState.activeId ? "session-tab active" : "session-tab" },
    h("button", { type: "button", "data-activate": tab.id },
      h("span", { class: `status-dot ${tab.status}` }), badge, h("span", { class: "session-tab-label", text: label })),
    h("button", { type: "button", class: "tab-close", "data-close": tab.id, title: translate("session.closeTabTitle") },
      icon("x")));
}

export function renderTabBar() {
  const bar = requireElement("#tabbar");
  bar.replaceChildren(...[...PageState.sessions.values()].map(tabElement));
  bar.classList.toggle("hidden", PageState.sessions.size === 0);
}

function applyStatus(tab, status, message) {
  // A tab that is already connected learns nothing from a "connected": a
  // reconnected tab takes its new id already connected, and the new
  // session's own status may come after that. Its status line keeps saying
  // that it reconnected.
  if (status === "connected" && tab.status === "connected") {
    if (typeof message === "string" && message !== "") showToast(message);
    return;
  }
  tab.status = status;
  if (status === "connected") {
    startConnectedSession(tab);
  } else if (status === "closed") {
    if (tab.metricsTimer !== null && tab.metricsTimer !== undefined) globalThis.clearTimeout(tab.metricsTimer);
    tab.metricsTimer = null;
    if (tab.kind === "ssh" && !tab.manualClose) collaborators.scheduleReconnect(tab);
  }
  if (typeof message === "string" && message !== "") showToast(message);
  if (PageState.activeId === tab.id) refreshActiveChrome(tab);
  notifyChanged();
}

export function handleSessionEvent(payload) {
  if (!payload || typeof payload.session_id !== "string") return;
  const tab = PageState.sessions.get(payload.session_id);
  if (payload.kind === "output") {
    let bytes;
    try {
      bytes = decodeBase64(payload.data);
    } catch {
      return;
    }
    if (tab) {
      writeDeliveredOutput(tab, payload.session_id, bytes);
      return;
    }
    // Held (or dropped past the limit), never written: the native side need
    // not wait for it.
    holdPendingOutput(PageState.pendingOutput, payload.session_id, bytes);
    countShown(payload.session_id, bytes.length);
    return;
  }
  if (payload.kind === "status" && tab) applyStatus(tab, payload.status, payload.message);
}

export function handleSessionWarning(message) {
  if (message) showToast(String(message), true);
}

// The native side keeps a session registered until it is disconnected, also
// after its server ended it; an id it no longer knows is already gone.
export async function retireSession(id) {
  try {
    await CommandBridge.disconnect(id);
  } catch (error) {
    if (!isSessionNotFound(error)) throw error;
  }
}

function showWelcome() {
  toggle("#session-view", true);
  toggle("#welcome", false);
  const content = globalThis.document.getElementById("metrics-content");
  const placeholder = h("p", { class: "metrics-placeholder", text: translate("metrics.placeholder") });
  if (content) content.replaceChildren(placeholder);
  setGlobalStatus(translate("common.ready"));
}

function disposeTab(tab) {
  if (tab.metricsTimer !== null && tab.metricsTimer !== undefined) globalThis.clearTimeout(tab.metricsTimer);
  tab.metricsTimer = null;
  tab.terminal.dispose();
  tab.element.remove();
  tab.fileElement.remove();
  PageState.sessions.delete(tab.id);
  for (const map of [PageState.cpuHistory, PageState.networkHistory, PageState.metricsSeries, PageState.metricsPeaks]) {
    map.delete(tab.id);
  }
}

export async function closeTab(id) {
  const tab = PageState.sessions.get(id);
  if (!tab) return;
  tab.manualClose = true;
  collaborators.cancelReconnect(tab);
  try {
    await retireSession(tab.id);
  } catch (error) {
    showToast(String(error), true);
    return;
  }
  if (!PageState.sessions.has(tab.id)) return;
  const wasActive = PageState.activeId === tab.id;
  disposeTab(tab);
  if (wasActive) {
    const first = PageState.sessions.keys().next();
    PageState.activeId = null;
    if (!first.done) activateTab(first.value);
  }
  if (PageState.sessions.size === 0) {
    PageState.activeId = null;
    showWelcome();
  }
  notifyChanged();
}

export function cycleTab(step) {
  const ids = [...PageState.sessions.keys()];
  const index = ids.indexOf(PageState.activeId);
  if (ids.length < 2 || index < 0) return;
  activateTab(ids[cycledIndex(index, step, ids.length)]);
}

export function activateTabIndex(index) {
  const ids = [...PageState.sessions.keys()];
  if (index >= 0 && index < ids.length) activateTab(ids[index]);
}

function rerenderForLanguage() {
  renderTabBar();
  const tab = activeSession();
  if (!tab) {
    setGlobalStatus(translate("common.ready"));
    return;
  }
  renderStatusBadge(tab.status);
  if (tab.kind === "local") requireElement("#session-address").textContent = tabAddress(tab, translate);
  setGlobalStatus(translate(statusLineKey(tab.status)));
}

function onTabBarClick(event) {
  const close = event.target.closest("[data-close]");
  if (close) {
    closeTab(close.getAttribute("data-close"));
    return;
  }
  const activate = event.target.closest("[data-activate]");
  if (activate) activateTab(activate.getAttribute("data-activate"));
}

function observeSizes() {
  const Observer = globalThis.ResizeObserver;
  if (!Observer) return;
  new Observer(() => {
    const tab = activeSession();
    if (tab && tab.mode === "terminal" && tab.view === "terminal") fitTerminal(tab);
  }).observe(requireElement("#terminal-panel"));
  const workspace = requireElement("#session-workspace");
  new Observer((entries) => {
    const width = entries[0] && entries[0].contentRect ? Math.round(entries[0].contentRect.width) : 0;
    const tab = activeSession();
    if (!tab || tab.kind === "local") return;
    const previous = Number(workspace.getAttribute("data-width") || 0);
    workspace.setAttribute("data-width", String(width));
    if (width === previous) return;
    const files = requireElement("#files-panel");
    if (width < 820 && !files.classList.contains("hidden")) {
      files.setAttribute("data-auto-hidden", "true");
      collaborators.toggleFilesPanel();
    } else if (width >= 980 && files.getAttribute("data-auto-hidden") === "true") {
      files.removeAttribute("data-auto-hidden");
      collaborators.toggleFilesPanel();
    }
  }).observe(workspace);
}

export function setupSessionTabs(onChange) {
  onSessionsChanged = typeof onChange === "function" ? onChange : () => {};
  onLanguageChange(rerenderForLanguage);
  for (const button of globalThis.document.querySelectorAll("[data-session-mode]")) {
    button.addEventListener("click", () => setSessionMode(button.getAttribute("data-session-mode")));
  }
  requireElement("#tabbar").addEventListener("click", onTabBarClick);
  requireElement("#disconnect").addEventListener("click", () => {
    const tab = activeSession();
    if (tab) closeTab(tab.id);
  });
  observeSizes();
  exposeTerminalToTests();
}

// The GPU renderer draws on a canvas and leaves no text in the document, so
// tests read the shown terminal from its buffer: its rows, and its text with
// wrapped rows joined and every line ended by a line feed.
function exposeTerminalToTests() {
  const hooks = globalThis.__velkanterTest;
  if (!hooks || typeof hooks !== "object") return;
  const shown = () => activeSession()?.terminal;
  hooks.terminalRows = () => (shown() ? bufferRows(shown()) : []);
  hooks.terminalText = () => {
    const buffer = shown()?.buffer.active;
    let text = "";
    for (let index = 0; buffer && index < buffer.length; index += 1) {
      const line = buffer.getLine(index);
      const next = buffer.getLine(index + 1);
      const joined = Boolean(next && next.isWrapped);
      text += line.translateToString(!joined) + (joined ? "" : "\n");
    }
    return text;
  };
  hooks.terminalRenderer = () => (shown() ? rendererOf(shown()) : null);
}
