// The views' set-up functions, in the order the start-up calls them. Each view
// family adds its entries here as it is built; start-up skips missing ones.

import { requireElement } from "../widgets/dom.js";
import { collaborators } from "./collaborators.js";
import { setupConnectionDialogs } from "./connections/connection-form.js";
import {
  handleSessionEvent, handleSessionWarning, openSessionTab, setSessionMode, setupSessionTabs,
} from "./sessions/session-tabs.js";
import { renderConnections, setupSidebar } from "./connections/sidebar.js";
import { setupTerminalTools } from "./sessions/terminal-view.js";
import { openCloseChoice, setupAdminPill, setupWindowControls } from "./window/titlebar.js";
import { setupHistory } from "./commands/history.js";
import { setupSnippets } from "./commands/snippets.js";
import { installShortcuts } from "./commands/shortcuts.js";
import { shortcutActions } from "./shortcut-actions.js";
import { setupReconnect } from "./sessions/reconnect.js";
import { setupMetricsPanel } from "./ops/metrics-panel.js";
import { setupOpsView } from "./ops/ops-view.js";
import { setupOpsLists } from "./ops/ops-lists.js";
import { setupSettingsDialogs } from "./settings/settings.js";
import { setupUpdater } from "./settings/updater.js";
import { setupForwardsView } from "./ops/forwards.js";
import { listAgainAfterTransfer, onFilesDragDrop, setDualPaneOpener, setupFilesPanel } from "./files/files-panel.js";
import { handleTransferEvent, setTransferCompletedHandler, setupTransferQueue } from "./transfers/transfers.js";
import { setupDualPane } from "./transfers/dual-pane.js";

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
