// The views' set-up functions, in the order the start-up calls them. Each view
// family adds its entries here as it is built; start-up skips missing ones.

import { requireElement } from "../widgets/dom.js";
import { collaborators } from "./collaborators.js";
import { setupConnectionDialogs } from "./connection-form.js";
import {
  handleSessionEvent, handleSessionWarning, openSessionTab, setSessionMode, setupSessionTabs,
} from "./session-tabs.js";
import { renderConnections, setupSidebar } from "./sidebar.js";
import { setupTerminalTools } from "./terminal-view.js";
import { openCloseChoice, setupAdminPill, setupWindowControls } from "./titlebar.js";
import { setupHistory } from "./history.js";
import { setupSnippets } from "./snippets.js";
import { installShortcuts } from "./shortcuts.js";
import { shortcutActions } from "./shortcut-actions.js";
import { setupReconnect } from "./reconnect.js";
import { setupMetricsPanel } from "./metrics-panel.js";
import { setupOpsView } from "./ops-view.js";
import { setupOpsLists } from "./ops-lists.js";
import { setupSettingsDialogs } from "./settings.js";
import { setupUpdater } from "./updater.js";
import { setupForwardsView } from "./forwards.js";
import { listAgainAfterTransfer, onFilesDragDrop, setDualPaneOpener, setupFilesPanel } from "./files-panel.js";
import { handleTransferEvent, setTransferCompletedHandler, setupTransferQueue } from "./transfers.js";
import { setupDualPane } from "./dual-pane.js";

export const views = {
  setupWindowControls,
  onAppCloseRequested: openCloseChoice,
  setupAdminPill,
  setupConnectionDialogs: () => setupConnectionDialogs({
    onConnectionSaved: renderConnections,
    onSessionConnected: openSessionTab,
  }),
  setupSidebar,
  setupMetricsPanel,
  setupOpsViews: () => {
    setupOpsView();
    setupOpsLists();
    setupForwardsView();
  },
  setupFilesPanel: async () => {
    await setupFilesPanel();
    setDualPaneOpener(() => setSessionMode("dual"));
  },
  onDragDrop: onFilesDragDrop,
  renderTransfers: () => {
    setTransferCompletedHandler(listAgainAfterTransfer);
    setupTransferQueue();
  },
  onTransferEvent: handleTransferEvent,
  setupDualPane,
  onSessionEvent: handleSessionEvent,
  onSessionWarning: handleSessionWarning,
  setupDialogsAndTools: () => {
    setupSessionTabs(renderConnections);
    setupReconnect(renderConnections);
    setupHistory();
    setupSnippets();
    setupTerminalTools();
    setupSettingsDialogs();
    setupUpdater();
  },
  wireQuickButtons: () => {
    requireElement("#welcome-shortcuts").addEventListener("click", () => collaborators.openShortcuts());
    requireElement("#quick-history-open").addEventListener("click", () => collaborators.openHistory());
    requireElement("#quick-snippets-open").addEventListener("click", () => collaborators.openSnippets());
  },
  installShortcuts: () => installShortcuts(shortcutActions()),
  renderSidebar: renderConnections,
};
