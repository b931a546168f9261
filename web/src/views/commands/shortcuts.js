// The keyboard shortcuts: the document's one key dispatch and the dialog that
// lists the combinations.

import { onLanguageChange, translate } from "../../i18n/index.js";
import { escapeHtml, requireElement } from "../../widgets/dom.js";
import { provideCollaborators } from "../collaborators.js";
import { dispatchShortcut, shortcutGroups } from "./shortcut-rules.js";

const dialog = () => requireElement("#shortcuts-dialog");

export function renderShortcuts() {
  requireElement("#shortcuts-body").innerHTML = shortcutGroups().map((group) => `<section class="shortcut-group">
  <h3>${escapeHtml(translate(group.groupKey))}</h3>
  ${group.rows.map((row) => `<div class="shortcut-row"><span>${escapeHtml(translate(row.descKey))}</span><kbd class="keycap">${escapeHtml(row.keys)}</kbd></div>`).join("")}
</section>`).join("");
}

export function openShortcuts() {
  renderShortcuts();
  if (!dialog().open) dialog().showModal();
}

const anyDialogOpen = () => globalThis.document.querySelector("dialog[open]") !== null;

// `actions` is the start-up's table: newConnection, closeActiveTab, cycleTab,
// activateTabIndex, toggleSidebar, toggleFiles, toggleMetrics, openHistory,
// openSnippets, openSearch, clearTerminal, openSettings, handleSnippetShortcut.
export function installShortcuts(actions) {
  provideCollaborators({ openShortcuts });
  requireElement("#open-shortcuts").addEventListener("click", openShortcuts);
  onLanguageChange(() => {
    if (dialog().open) renderShortcuts();
  });
  // Bubbling phase on the document: the focused element has had the key first.
  globalThis.document.addEventListener("keydown", (event) => {
    dispatchShortcut(event, { dialogOpen: anyDialogOpen(), actions, openShortcuts });
  });
}
