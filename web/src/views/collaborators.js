// What the session and terminal views call in the view families around them
// (files, metrics, reconnection, history, settings, shortcuts). Each family
// replaces its entries when it is set up; until then the defaults below keep
// the terminal working on its own.

import { PageState, scheduleWorkbenchSave } from "../state/page-state.js";
import { translate } from "../i18n/index.js";
import { showToast } from "../ui/toast.js";
import { recallCommands } from "./terminal-rules.js";

const nothing = () => {};

export const FONT_SIZE_MIN = 11;
export const FONT_SIZE_MAX = 24;

export const collaborators = {
  // remote files panel
  listRemoteFiles: nothing,
  toggleFilesPanel: nothing,
  // metrics panel
  startMetricsPolling: nothing,
  // dual-pane and operations views
  refreshDualPane: nothing,
  refreshOpsView: nothing,
  // automatic reconnection
  scheduleReconnect: nothing,
  cancelReconnect: nothing,
  renderReconnectControls: nothing,
  // command history
  trackOutput: nothing,
  trackTypedInput: nothing,
  recordHistory: () => null,
  recallList: () => recallCommands(PageState.workbench.history),
  openHistory: nothing,
  openSnippets: nothing,
  // shortcuts dialog
  openShortcuts: nothing,
  // settings: the terminal's font size keys
  stepFontSize(step) {
    const settings = PageState.workbench.settings;
    const current = Number(settings.font_size) || 14;
    const next = Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, current + step));
    settings.font_size = next;
    collaborators.applyTerminalSettings();
    scheduleWorkbenchSave();
    showToast(translate("term.fontSizeToast", { size: next }));
  },
  applyTerminalSettings: nothing,
};

export function provideCollaborators(entries) {
  Object.assign(collaborators, entries);
}
