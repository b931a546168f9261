// The record of one session tab, kept in `PageState.sessions` under its
// session id. Every field a view reads or writes on a tab is made here with
// its default, in one part per view family, so that no view adds one of its
// own. The record stays flat: the families name their fields apart.

function identityPart({ id, profile, kind, localShell, localElevated }) {
  return {
    id,
    kind, // "ssh" or "local"
    profile,
    localShell: localShell ?? null,
    localElevated: Boolean(localElevated),
    status: kind === "local" ? "connected" : "connecting",
  };
}

// The terminal widget and the elements the tab owns in the document.
function terminalPart({ widget, elements }) {
  return {
    terminal: widget.terminal,
    fit: widget.fit,
    element: elements.element,
    fileElement: elements.fileElement,
    metricsElement: elements.metricsElement,
  };
}

// What the session area shows: the terminal, files, dual pane or operations.
function viewPart() {
  return { view: "terminal", mode: "terminal", opsTab: "trends" };
}

function filesPart() {
  return {
    path: "", // the remote folder listed
    localPath: "", // the dual pane's local folder
    loadingFiles: false,
    filesLoaded: false,
    directoryRequest: 0, // a listing answers only if no later one started
  };
}

function metricsPart() {
  return { metricsTimer: null, metricsIntervalMs: 0, refreshingMetrics: false };
}

// The command history's capture of what is typed and shown.
function historyPart() {
  return { inputBuffer: "", recentOutputTail: "", lastHistoryEntryId: null };
}

function reconnectPart() {
  return {
    manualClose: false, // the user ended the session: no automatic reconnection
    reconnectAttempts: 0,
    reconnectTimer: null,
    reconnectInFlight: false,
    reconnectGaveUp: false,
    reconnectBannerText: "",
  };
}

export function createTabRecord(parts) {
  return {
    ...identityPart(parts),
    ...terminalPart(parts),
    ...viewPart(),
    ...filesPart(),
    ...metricsPart(),
    ...historyPart(),
    ...reconnectPart(),
  };
}
