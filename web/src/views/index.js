// The views' set-up functions, in the order the start-up calls them. Each view
// family adds its entries here as it is built; start-up skips missing ones.

import { requireElement } from "../widgets/dom.js";
import { collaborators } from "./collaborators.js";
import { setupConnectionDialogs } from "./connection-form.js";
import {
  handleSessionEvent, handleSessionWarning, openSessionTab, setupSessionTabs,
} from "./session-tabs.js";
import { renderConnections, setupSidebar } from "./sidebar.js";
import { setupTerminalTools } from "./terminal-view.js";

export const views = {
  setupConnectionDialogs: () => setupConnectionDialogs({
    onConnectionSaved: renderConnections,
    onSessionConnected: openSessionTab,
  }),
  setupSidebar,
  onSessionEvent: handleSessionEvent,
  onSessionWarning: handleSessionWarning,
  setupDialogsAndTools: () => {
    setupSessionTabs(renderConnections);
    setupTerminalTools();
  },
  wireQuickButtons: () => {
    requireElement("#welcome-shortcuts").addEventListener("click", () => collaborators.openShortcuts());
    requireElement("#quick-history-open").addEventListener("click", () => collaborators.openHistory());
    requireElement("#quick-snippets-open").addEventListener("click", () => collaborators.openSnippets());
  },
  renderSidebar: renderConnections,
};
