// The updater view: the version pill of the status bar and the update
// dialog over the shell's updater service. The flow and what each state
// shows are in updater-rules.js; this module only puts them on the page,
// every text as text.

import { CommandBridge } from "../../bridge/commands.js";
import { inDesktopShell, shellProcess, shellUpdater } from "../../bridge/shell.js";
import { onLanguageChange, translate } from "../../i18n/index.js";
import { PageState, saveWorkbenchNow } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { formatSize } from "../../widgets/format.js";
import { h } from "../build.js";
import { provideCollaborators } from "../collaborators.js";
import { createUpdaterFlow, dialogView, opensWithCheck, pillView } from "./updater-rules.js";

const field = (id) => requireElement(`#${id}`);
const dialog = () => field("update-dialog");

const service = {
  check: (timeoutMs) => shellUpdater().check({ timeoutMs }),
  download: (handle, onEvent) => shellUpdater().download(handle, onEvent),
  install: (handle) => shellUpdater().install(handle),
  release: (handle) => shellUpdater().release(handle),
};

export function renderUpdatePill() {
  const view = pillView(flow.model, translate);
  const pill = field("update-status-pill");
  pill.textContent = view.text;
  pill.classList.toggle("has-update", view.hasUpdate);
}

function showStatus(view) {
  const box = field("updater-status-box");
  box.className = `updater-status-box ${view.tone}`;
  box.replaceChildren(...view.status.map((line) => h(line.strong ? "strong" : "span", { text: line.text })));
}

function showProgress(progress) {
  field("updater-progress-wrap").classList.toggle("hidden", progress === null);
  if (progress === null) return;
  const bar = field("updater-progress-bar");
  bar.style.width = progress.width;
  bar.classList.toggle("is-indeterminate", progress.indeterminate);
  field("updater-progress-text").textContent = progress.text;
}

function showButton(id, shown) {
  const button = field(id);
  button.classList.toggle("hidden", !shown);
  button.disabled = false;
}

export function renderUpdateDialog() {
  const view = dialogView(flow.model, { translate, formatSize, sessionCount: PageState.sessions.size });
  field("updater-current-ver").textContent = view.currentVersion;
  field("updater-latest-ver").textContent = view.latestVersion;
  showStatus(view);
  field("updater-notes-wrap").classList.toggle("hidden", view.notes === null);
  field("updater-notes").textContent = view.notes ?? "";
  showProgress(view.progress);
  const warning = field("updater-session-warn");
  warning.textContent = view.sessionWarning ?? "";
  warning.classList.toggle("hidden", view.sessionWarning === null);
  showButton("updater-recheck-btn", view.buttons.recheck);
  showButton("updater-download-btn", view.buttons.download);
  showButton("updater-install-btn", view.buttons.install);
}

const flow = createUpdaterFlow({
  service,
  inShell: inDesktopShell,
  dialogOpen: () => dialog().open,
  translate,
  renderPill: renderUpdatePill,
  renderDialog: renderUpdateDialog,
  toast: (text) => showToast(text),
  saveWorkbenchNow,
  restart: () => shellProcess().restart(),
  setTimer: (callback, ms) => setTimeout(callback, ms),
});

export const checkForUpdates = (silent = false) => flow.checkForUpdates(silent);

export function openUpdateDialog() {
  renderUpdateDialog();
  if (!dialog().open) dialog().showModal();
  if (opensWithCheck(flow.model)) flow.checkForUpdates(false);
}

export function setupUpdater() {
  if (inDesktopShell()) {
    CommandBridge.appVersion().then((version) => {
      if (flow.setCurrentVersion(version)) renderUpdatePill();
    }, () => {});
  }
  renderUpdatePill();
  onLanguageChange(() => {
    renderUpdatePill();
    if (dialog().open) renderUpdateDialog();
  });
  field("update-status-pill").addEventListener("click", openUpdateDialog);
  field("updater-recheck-btn").addEventListener("click", () => flow.checkForUpdates(false));
  field("updater-download-btn").addEventListener("click", () => flow.downloadUpdate());
  field("updater-install-btn").addEventListener("click", () => flow.installUpdate());
  provideCollaborators({ checkForUpdates: openUpdateDialog });
  flow.scheduleAutomaticCheck(PageState.workbench.settings.auto_check_updates === true);
}
