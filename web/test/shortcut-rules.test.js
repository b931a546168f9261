import { test } from "node:test";
import assert from "node:assert/strict";
import { dispatchShortcut, shortcutGroups, shortcutRows } from "../src/views/commands/shortcut-rules.js";
import { textTables } from "../src/i18n/index.js";

test("the shortcuts table: 18 rows in four groups, every key combination once, every text present", () => {
  assert.equal(shortcutRows.length, 18);
  assert.deepEqual(shortcutGroups().map((group) => [group.groupKey, group.rows.length]), [
    ["shortcuts.groupWorkbench", 4], ["shortcuts.groupTabs", 4], ["shortcuts.groupTerminal", 6], ["shortcuts.groupCommands", 4],
  ]);
  assert.equal(new Set(shortcutRows.map((row) => row.keys)).size, shortcutRows.length);
  assert.equal(new Set(shortcutRows.map((row) => row.descKey)).size, shortcutRows.length);
  for (const row of shortcutRows) {
    for (const table of Object.values(textTables)) {
      assert.ok(table[row.groupKey] && table[row.descKey], row.descKey);
    }
  }
});

function harness({ dialogOpen = false, snippetRuns = false } = {}) {
  const log = [];
  const names = ["newConnection", "closeActiveTab", "cycleTab", "activateTabIndex", "toggleSidebar", "toggleFiles",
    "toggleMetrics", "openHistory", "openSnippets", "openSearch", "clearTerminal", "openSettings"];
  const actions = Object.fromEntries(names.map((name) => [name, (arg) => log.push(arg === undefined ? name : `${name}(${arg})`)]));
  actions.handleSnippetShortcut = (event) => {
    if (event.altKey && snippetRuns) {
      log.push("snippet");
      return true;
    }
    return false;
  };
  const press = (key, mods = {}) => {
    const event = { key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, defaultPrevented: false, ...mods };
    event.preventDefault = () => { event.defaultPrevented = true; };
    const acted = dispatchShortcut(event, { dialogOpen, actions, openShortcuts: () => log.push("openShortcuts") });
    return { acted, prevented: event.defaultPrevented };
  };
  return { log, press };
}

test("dispatch: the Ctrl table, first matching line, Meta counts as Ctrl", () => {
  const cases = [
    [["/", { ctrlKey: true }], "openShortcuts"],
    [["n", { ctrlKey: true }], "newConnection"],
    [["N", { metaKey: true }], "newConnection"],
    [["n", { ctrlKey: true, shiftKey: true }], null],
    [["b", { ctrlKey: true }], "toggleSidebar"],
    [["e", { ctrlKey: true }], "toggleFiles"],
    [["m", { ctrlKey: true }], "toggleMetrics"],
    [["h", { ctrlKey: true }], "openHistory"],
    [["k", { ctrlKey: true }], "openSnippets"],
    [["f", { ctrlKey: true }], "openSearch"],
    [["L", { ctrlKey: true, shiftKey: true }], "clearTerminal"],
    [["l", { ctrlKey: true }], null],
    [["w", { ctrlKey: true }], "closeActiveTab"],
    [[",", { ctrlKey: true }], "openSettings"],
    [[",", { ctrlKey: true, shiftKey: true }], "openSettings"],
    [["Tab", { ctrlKey: true }], "cycleTab(1)"],
    [["Tab", { ctrlKey: true, shiftKey: true }], "cycleTab(-1)"],
    [["1", { ctrlKey: true }], "activateTabIndex(0)"],
    [["9", { ctrlKey: true }], "activateTabIndex(8)"],
    [["0", { ctrlKey: true }], null],
    [["5", { ctrlKey: true, altKey: true }], null],
    [["h", {}], null],
    [["x", { ctrlKey: true }], null],
  ];
  for (const [[key, mods], expected] of cases) {
    const { log, press } = harness();
    const { prevented } = press(key, mods);
    assert.deepEqual(log, expected ? [expected] : [], `${key} ${JSON.stringify(mods)}`);
    assert.equal(prevented, expected !== null, `${key} default`);
  }
});

test("dispatch order: F1 always, an open dialog blocks everything else, snippets before the Ctrl table", () => {
  for (const dialogOpen of [false, true]) {
    const { log, press } = harness({ dialogOpen });
    assert.deepEqual(press("F1"), { acted: "openShortcuts", prevented: true });
    assert.deepEqual(log, ["openShortcuts"]);
  }
  const blocked = harness({ dialogOpen: true, snippetRuns: true });
  for (const [key, mods] of [["k", { ctrlKey: true }], ["1", { altKey: true }], ["/", { ctrlKey: true }], ["w", { ctrlKey: true }]]) {
    assert.deepEqual(blocked.press(key, mods), { acted: null, prevented: false });
  }
  assert.deepEqual(blocked.log, []);
  const snippets = harness({ snippetRuns: true });
  assert.equal(snippets.press("1", { altKey: true }).acted, "handleSnippetShortcut");
  assert.deepEqual(snippets.log, ["snippet"]);
  const noSnippet = harness({ snippetRuns: false });
  assert.deepEqual(noSnippet.press("5", { altKey: true }), { acted: null, prevented: false });
});
