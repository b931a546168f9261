// The updater's flow without the document: the states of a check, a
// download and an installation, the automatic check after start-up, and
// what the pill and the dialog show for a state. Versions and release notes
// come from the release feed, so every text here is plain text; the view
// sets them with textContent.

export const DEFAULT_VERSION = "1.3.3";
export const CHECK_TIME_LIMIT_MS = 15000;
export const AUTO_CHECK_DELAY_MS = 2500;
const INDETERMINATE_WIDTH = "35%";

const BUSY = new Set(["checking", "downloading", "installing"]);
const RECHECKABLE = new Set(["idle", "up_to_date", "error"]);

const plainVersion = (text) => String(text ?? "").trim().replace(/^v/i, "");

export function errorTextOf(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function createUpdaterModel() {
  return {
    state: "idle",
    currentVersion: DEFAULT_VERSION,
    pendingUpdate: null,
    downloadTotal: null,
    downloadedBytes: 0,
    errorText: "",
  };
}

// Whether opening the dialog starts a check of its own.
export function opensWithCheck(model) {
  return RECHECKABLE.has(model.state);
}

// deps: service {check(timeoutMs), download(handle, onEvent), install(handle),
// release(handle)}, inShell(), dialogOpen(), translate(key, params),
// renderPill(), renderDialog(), toast(text), saveWorkbenchNow(), restart(),
// setTimer(fn, ms).
export function createUpdaterFlow(deps, model = createUpdaterModel()) {
  const renderBoth = () => {
    deps.renderPill();
    deps.renderDialog();
  };

  function setCurrentVersion(text) {
    const version = plainVersion(text);
    if (version === "") return false;
    model.currentVersion = version;
    return true;
  }

  function releasePendingUpdate() {
    const old = model.pendingUpdate;
    model.pendingUpdate = null;
    if (old) Promise.resolve().then(() => deps.service.release(old.handle)).catch(() => {});
  }

  async function checkForUpdates(silent) {
    if (!deps.inShell()) {
      if (!silent) {
        model.state = "error";
        model.errorText = deps.translate("updater.previewUnsupported");
        deps.renderDialog();
      }
      return;
    }
    if (BUSY.has(model.state)) return;
    releasePendingUpdate();
    model.downloadedBytes = 0;
    model.downloadTotal = null;
    model.errorText = "";
    model.state = "checking";
    if (!silent) deps.renderDialog();
    deps.renderPill();
    let found;
    let failure = null;
    try {
      found = await deps.service.check(CHECK_TIME_LIMIT_MS);
    } catch (error) {
      failure = error;
    }
    // A silent check speaks after all when the user opened the dialog while
    // it ran: the dialog shows "checking" and must not stay that way.
    const quiet = silent && !deps.dialogOpen();
    if (failure !== null) {
      if (quiet) {
        model.state = "idle";
        deps.renderPill();
        return;
      }
      model.state = "error";
      model.errorText = deps.translate("updater.checkFailed", { error: errorTextOf(failure) });
      renderBoth();
      return;
    }
    if (!found) {
      model.state = "up_to_date";
      deps.renderPill();
      if (!quiet) deps.renderDialog();
      return;
    }
    setCurrentVersion(found.currentVersion);
    model.pendingUpdate = {
      handle: found.handle,
      version: plainVersion(found.version),
      notes: String(found.notes ?? ""),
    };
    model.state = "available";
    deps.renderPill();
    if (quiet) deps.toast(deps.translate("updater.toastAvailable", { version: model.pendingUpdate.version }));
    else deps.renderDialog();
  }

  function onDownloadEvent(event) {
    if (!event) return;
    if (event.event === "started") {
      const total = Number(event.contentLength);
      model.downloadTotal = event.contentLength === null || event.contentLength === undefined
        || !Number.isFinite(total) ? null : total;
      model.downloadedBytes = 0;
    } else if (event.event === "progress") {
      model.downloadedBytes += Number(event.chunkLength) || 0;
    } else if (event.event === "finished" && model.downloadTotal !== null) {
      model.downloadedBytes = model.downloadTotal;
    }
    deps.renderDialog();
  }

  async function downloadUpdate() {
    const pending = model.pendingUpdate;
    if (!pending || model.state === "downloading" || model.state === "installing") return;
    model.downloadedBytes = 0;
    model.downloadTotal = null;
    model.state = "downloading";
    renderBoth();
    try {
      await deps.service.download(pending.handle, onDownloadEvent);
    } catch (error) {
      model.state = "error";
      model.errorText = deps.translate("updater.downloadFailed", { error: errorTextOf(error) });
      renderBoth();
      return;
    }
    model.state = "downloaded";
    renderBoth();
  }

  async function installUpdate() {
    const pending = model.pendingUpdate;
    if (!pending || model.state !== "downloaded") return;
    model.state = "installing";
    deps.renderDialog();
    try {
      await deps.saveWorkbenchNow();
    } catch {
      // the install goes on; the state on disk is the last saved one
    }
    try {
      await deps.service.install(pending.handle);
    } catch (error) {
      model.state = "error";
      model.errorText = deps.translate("updater.installFailed", { error: errorTextOf(error) });
      renderBoth();
      return;
    }
    try {
      await deps.restart();
    } catch {
      // the installed program starts with the next launch
    }
  }

  // The automatic check: silent, and only when nothing else started first.
  function scheduleAutomaticCheck(enabled) {
    if (!enabled || !deps.inShell()) return;
    deps.setTimer(() => {
      if (model.state === "idle") checkForUpdates(true);
    }, AUTO_CHECK_DELAY_MS);
  }

  return {
    model, setCurrentVersion, releasePendingUpdate, checkForUpdates, downloadUpdate, installUpdate,
    scheduleAutomaticCheck,
  };
}

export function pillView(model, translate) {
  const pending = model.pendingUpdate;
  if (pending && model.state === "downloaded") {
    return { text: translate("updater.pillReady", { version: pending.version }), hasUpdate: true };
  }
  if (pending && (model.state === "available" || model.state === "downloading")) {
    return { text: translate("updater.pillAvailable", { version: pending.version }), hasUpdate: true };
  }
  return { text: translate("updater.pillIdle", { version: model.currentVersion }), hasUpdate: false };
}

function notesText(pending, translate) {
  const notes = pending.notes.trim();
  return notes === "" ? translate("updater.notesEmpty") : notes;
}

function downloadProgress(model, translate, formatSize) {
  const total = model.downloadTotal;
  const known = total !== null;
  const pct = !known || total === 0 ? 0 : Math.min(100, Math.round((model.downloadedBytes / total) * 100));
  const downloaded = formatSize(model.downloadedBytes);
  return {
    width: known ? `${pct}%` : INDETERMINATE_WIDTH,
    indeterminate: !known,
    text: known
      ? translate("updater.downloading", { downloaded, total: formatSize(total), pct })
      : translate("updater.progressUnknown", { downloaded }),
  };
}

// What the dialog shows: each status line is {text, strong}; notes,
// progress and the session warning are null when hidden.
export function dialogView(model, { translate, formatSize, sessionCount }) {
  const pending = model.pendingUpdate;
  const view = {
    currentVersion: `v${model.currentVersion}`,
    latestVersion: `v${pending ? pending.version : model.currentVersion}`,
    tone: "is-info",
    status: [{ text: translate("updater.checking"), strong: false }],
    notes: null,
    progress: null,
    sessionWarning: null,
    buttons: { recheck: false, download: false, install: false },
  };
  const line = (text, strong = false) => ({ text, strong });
  switch (model.state) {
    case "up_to_date":
      view.tone = "is-ok";
      view.status = [line(translate("updater.upToDate", { version: model.currentVersion }))];
      view.buttons.recheck = true;
      break;
    case "error":
      view.tone = "is-error";
      view.status = [line(model.errorText)];
      view.buttons.recheck = true;
      view.buttons.download = Boolean(pending);
      break;
    case "available":
      if (!pending) break;
      view.tone = "is-accent";
      view.status = [line(translate("updater.availableTitle", { version: pending.version }), true),
        line(translate("updater.availableDesc"))];
      view.notes = notesText(pending, translate);
      view.buttons.recheck = true;
      view.buttons.download = true;
      break;
    case "downloading":
      view.tone = "is-accent";
      view.status = [line(pending
        ? translate("updater.availableTitle", { version: pending.version })
        : translate("updater.checking"))];
      view.notes = pending ? notesText(pending, translate) : null;
      view.progress = downloadProgress(model, translate, formatSize);
      break;
    case "downloaded":
      view.tone = "is-ok";
      view.status = [line(translate("updater.readyTitle"), true), line(translate("updater.readyDesc"))];
      view.notes = pending ? notesText(pending, translate) : null;
      if (sessionCount > 0) view.sessionWarning = translate("updater.activeSessionsWarn", { count: sessionCount });
      view.buttons.install = true;
      break;
    case "installing":
      view.tone = "is-accent";
      view.status = [line(translate("updater.installing"))];
      view.notes = pending ? notesText(pending, translate) : null;
      view.progress = { width: "100%", indeterminate: false, text: translate("updater.installing") };
      break;
    default:
      break;
  }
  return view;
}
