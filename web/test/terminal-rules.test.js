import { test } from "node:test";
import assert from "node:assert/strict";
import {
  commandData, findMatches, keyFilterAction, logFileName, recallCommands, recallNewer, recallOlder,
  scrollTopFor, searchCountText, terminalText, wrappedIndex,
} from "../src/views/sessions/terminal-rules.js";

test("search: matches per row, left to right, never overlapping", () => {
  const cases = [
    [["aaaa"], "aa", false, [[0, 0], [0, 2]]],
    [["aaaa"], "a", false, [[0, 0], [0, 1], [0, 2], [0, 3]]],
    [["Echo HI", "hi there"], "hi", false, [[0, 5], [1, 0]]],
    [["Echo HI", "hi there"], "hi", true, [[1, 0]]],
    [["Echo HI", "hi there"], "HI", true, [[0, 5]]],
    [["abc"], "", false, []],
    [["ab", "cd"], "bc", false, []],            // no match across a row break
    [["x", "", "x x"], "x", false, [[0, 0], [2, 0], [2, 2]]],
  ];
  for (const [rows, query, caseSensitive, expected] of cases) {
    const found = findMatches(rows, query, caseSensitive);
    assert.deepEqual(found.map((m) => [m.line, m.col]), expected, `${query} in ${JSON.stringify(rows)}`);
    for (const match of found) assert.equal(match.length, query.length);
  }
});

test("search: showing wraps at both ends and counts from one", () => {
  assert.equal(wrappedIndex(4, 4), 0);
  assert.equal(wrappedIndex(-1, 4), 3);
  assert.equal(searchCountText(3, 4), "4 / 4");
  assert.equal(searchCountText(wrappedIndex(4, 4), 4), "1 / 4");
  assert.equal(searchCountText(2, 12), "3 / 12");
  assert.equal(searchCountText(-1, 0), "0 / 0");
  assert.equal(scrollTopFor({ line: 10 }), 7);
  assert.equal(scrollTopFor({ line: 1 }), 0);
});

test("the saved log text and its default file name", () => {
  assert.equal(terminalText(["$ echo hi   ", "hi", "", "   ", ""]), "$ echo hi\nhi");
  assert.equal(terminalText(["", "  "]), "");
  assert.equal(terminalText(["a", "", "b"]), "a\n\nb");
  const when = new Date(Date.UTC(2025, 2, 9, 14, 5, 33));
  assert.equal(logFileName("web-01", when), "web-01-2025-03-09-14-05-33.log");
  assert.equal(logFileName('a/b:c\\d*e?f"g<h>i|j', when), "a_b_c_d_e_f_g_h_i_j-2025-03-09-14-05-33.log");
});

test("the key filter keeps page keys from the shell", () => {
  const key = (k, mods = {}) => keyFilterAction({ key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
  const cases = [
    [key("c", { ctrlKey: true }), "pass"],                      // Ctrl+C interrupts the remote command
    [key("C", { ctrlKey: true, shiftKey: true }), "copy"],
    [key("V", { ctrlKey: true, shiftKey: true }), "paste"],
    [key("v", { metaKey: true, shiftKey: true }), "paste"],
    [key("=", { ctrlKey: true }), "font+"],
    [key("+", { ctrlKey: true, shiftKey: true }), "font+"],
    [key("-", { ctrlKey: true }), "font-"],
    [key("F1"), "page"],
    [key("3", { altKey: true }), "page"],
    [key("3", { altKey: true, ctrlKey: true }), "page"],         // Ctrl+3 itself is a page key
    [key("Tab", { ctrlKey: true }), "page"],
    ...["n", "b", "e", "m", "h", "k", "f", "w", ",", "/"].map((k) => [key(k, { ctrlKey: true }), "page"]),
    [key("W", { ctrlKey: true, shiftKey: true }), "page"],
    [key("L", { ctrlKey: true, shiftKey: true }), "page"],
    [key("l", { ctrlKey: true }), "pass"],                      // Ctrl+L clears the remote screen
    [key("5", { ctrlKey: true }), "page"],
    [key("5", { ctrlKey: true, shiftKey: true }), "pass"],
    [key("d", { ctrlKey: true }), "pass"],
    [key("a"), "pass"],
    [key("Enter"), "pass"],
  ];
  cases.forEach(([actual, expected], index) => assert.equal(actual, expected, `case ${index}`));
});

test("quick command recall: up walks back and stops at the oldest, down returns and empties", () => {
  const list = recallCommands([{ command: "ls" }, { command: "pwd" }, { command: "ls" }, { command: "" }]);
  assert.deepEqual(list, ["ls", "pwd"]);
  assert.equal(recallOlder(-1, []), null);                     // empty history: the key keeps its default
  let cursor = -1;
  const shown = [];
  for (let press = 0; press < 3; press += 1) {
    ({ cursor } = recallOlder(cursor, list));
    shown.push(list[cursor]);
  }
  assert.deepEqual(shown, ["ls", "pwd", "pwd"]);
  let step = recallNewer(cursor, list);
  assert.deepEqual(step, { cursor: 0, text: "ls" });
  step = recallNewer(step.cursor, list);
  assert.deepEqual(step, { cursor: -1, text: "" });
  assert.equal(commandData("ls -l ", true), "ls -l \r");
  assert.equal(commandData("ls", false), "ls");
});
