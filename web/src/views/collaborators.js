// What the session and terminal views call in the view families around them
// (files, metrics, reconnection, history, settings, shortcuts). Each family
// replaces its entries when it is set up; until then the defaults below keep
// the terminal working on its own.

import { PageState } from "../state/page-state.js";
import { recallCommands } from "./sessions/terminal-rules.js";

const nothing = () => {};

export const collaborators = {
  // remote files panel
  listRemoteFiles: nothing,
  toggleFilesPanel: nothing,
  // transfer queue flows the files panel starts
  uploadFiles: async () => {},
  uploadDroppedPaths: async () => {},
  queueDownload: async () => {},
  queueDirectoryTransfer: async () => {},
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
  // settings: the terminal's font size keys and the settings shortcut
  stepFontSize: nothing,
  openSettings: nothing,
  // updater: the settings dialog's check button
  checkForUpdates: nothing,
  applyTerminalSettings: nothing,
};

export function provideCollaborators(entries) {
  Object.assign(collaborators, entries);
}
