// The actions that the start-up hands to the keyboard shortcuts, gathered
// from the views that own them.

import { activeSession } from "../state/page-state.js";
import { requireElement } from "../widgets/dom.js";
import { collaborators } from "./collaborators.js";
import { openConnectionForm } from "./connections/connection-form.js";
import { openHistory } from "./commands/history.js";
import { activateTabIndex, closeTab, cycleTab } from "./sessions/session-tabs.js";
import { toggleSidebar } from "./connections/sidebar.js";
import { handleSnippetShortcut, openSnippets } from "./commands/snippets.js";
import { clearTerminal, openSearch } from "./sessions/terminal-view.js";

export function shortcutActions() {
  return {
    newConnection: () => openConnectionForm(),
    closeActiveTab: () => {
      const tab = activeSession();
      if (tab) closeTab(tab.id);
    },
    cycleTab,
    activateTabIndex,
    toggleSidebar,
    toggleFiles: () => collaborators.toggleFilesPanel(),
    toggleMetrics: () => requireElement("#toggle-metrics").click(),
    openHistory,
    openSnippets,
    openSearch,
    clearTerminal,
    openSettings: () => collaborators.openSettings(),
    handleSnippetShortcut,
  };
}
