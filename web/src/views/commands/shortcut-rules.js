// The keyboard shortcuts' table and the dispatch order, without the document.

const row = (groupKey, keys, descKey) => ({ groupKey, keys, descKey });

export const shortcutRows = [
  row("shortcuts.groupWorkbench", "Ctrl + N", "shortcuts.newConn"),
  row("shortcuts.groupWorkbench", "Ctrl + B", "shortcuts.toggleSidebar"),
  row("shortcuts.groupWorkbench", "Ctrl + ,", "shortcuts.openSettings"),
  row("shortcuts.groupWorkbench", "F1 / Ctrl + /", "shortcuts.openShortcuts"),
  row("shortcuts.groupTabs", "Ctrl + W", "shortcuts.closeTab"),
  row("shortcuts.groupTabs", "Ctrl + Tab", "shortcuts.nextTab"),
  row("shortcuts.groupTabs", "Ctrl + Shift + Tab", "shortcuts.prevTab"),
  row("shortcuts.groupTabs", "Ctrl + 1 ~ 9", "shortcuts.jumpTab"),
  row("shortcuts.groupTerminal", "Ctrl + F", "shortcuts.searchOutput"),
  row("shortcuts.groupTerminal", "Ctrl + Shift + L", "shortcuts.clearTerm"),
  row("shortcuts.groupTerminal", "Ctrl + Shift + C / V", "shortcuts.copyPaste"),
  row("shortcuts.groupTerminal", "Ctrl + = / -", "shortcuts.fontSize"),
  row("shortcuts.groupTerminal", "Ctrl + E", "shortcuts.toggleFiles"),
  row("shortcuts.groupTerminal", "Ctrl + M", "shortcuts.toggleMetrics"),
  row("shortcuts.groupCommands", "Ctrl + H", "shortcuts.openHistory"),
  row("shortcuts.groupCommands", "Ctrl + K", "shortcuts.openSnippets"),
  row("shortcuts.groupCommands", "Alt + 1 ~ 9", "shortcuts.triggerSnippet"),
  row("shortcuts.groupCommands", "↑ / ↓", "shortcuts.quickHistory"),
];

export function shortcutGroups(rows = shortcutRows) {
  const groups = [];
  for (const item of rows) {
    let group = groups.find((entry) => entry.groupKey === item.groupKey);
    if (!group) {
      group = { groupKey: item.groupKey, rows: [] };
      groups.push(group);
    }
    group.rows.push(item);
  }
  return groups;
}

// Ctrl-letter combinations in the order they are tried; each needs Shift
// released unless said otherwise.
const CTRL_LETTERS = [
  ["n", "newConnection"], ["b", "toggleSidebar"], ["e", "toggleFiles"], ["m", "toggleMetrics"],
  ["h", "openHistory"], ["k", "openSnippets"], ["f", "openSearch"],
];

// The action a key-down with Ctrl (or Meta) names: [action, argument], or null.
export function ctrlShortcutAction(event) {
  const key = String(event.key ?? "");
  const k = key.toLowerCase();
  const shift = Boolean(event.shiftKey);
  if (k === "/") return ["openShortcuts"];
  for (const [letter, action] of CTRL_LETTERS) {
    if (k === letter && !shift) return [action];
  }
  if (k === "l" && shift) return ["clearTerminal"];
  if (k === "w" && !shift) return ["closeActiveTab"];
  if (k === ",") return ["openSettings"];
  if (key === "Tab") return ["cycleTab", shift ? -1 : 1];
  if (/^[1-9]$/.test(key) && !event.altKey && !shift) return ["activateTabIndex", Number(key) - 1];
  return null;
}

// The document's dispatch: F1 always; nothing else while a dialog is open;
// then the snippet keys; then the Ctrl table. Answers what acted.
export function dispatchShortcut(event, { dialogOpen, actions, openShortcuts }) {
  if (event.key === "F1") {
    event.preventDefault();
    openShortcuts();
    return "openShortcuts";
  }
  if (dialogOpen) return null;
  if (actions.handleSnippetShortcut && actions.handleSnippetShortcut(event)) return "handleSnippetShortcut";
  if (!event.ctrlKey && !event.metaKey) return null;
  const found = ctrlShortcutAction(event);
  if (!found) return null;
  const [name, argument] = found;
  event.preventDefault();
  if (name === "openShortcuts") openShortcuts();
  else if (typeof actions[name] === "function") actions[name](argument);
  return name;
}
