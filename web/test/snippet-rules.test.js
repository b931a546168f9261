import { test } from "node:test";
import assert from "node:assert/strict";
import {
  effectiveGroupFilter, fillTemplate, normalizeSnippetForm, previewTemplate, saveSnippet, snippetForShortcut,
  snippetGroups, snippetShortcutOf, templateVariables, visibleSnippets,
} from "../src/views/commands/snippet-rules.js";
import { presetSnippets } from "../src/state/defaults.js";

test("template variables: names in braces, each once in order of first use", () => {
  const cases = [
    ["sudo systemctl restart {service} && sudo systemctl status {service} --no-pager", ["service"]],
    ["echo ${HOME} {a.b} {x-y_z} {a.b}", ["HOME", "a.b", "x-y_z"]],
    ["{with space} {} {ok} {bad!}", ["ok"]],
    ["plain", []],
  ];
  for (const [template, names] of cases) assert.deepEqual(templateVariables(template), names, template);
});

test("filling: known names replaced literally, unknown ones kept, preview shows empty fields as names", () => {
  const template = "curl https://{domain}/{path} -H {domain}";
  assert.equal(fillTemplate(template, new Map([["domain", "a.com"]])), "curl https://a.com/{path} -H a.com");
  assert.equal(fillTemplate(template, { domain: "$& $1", path: "" }), "curl https://$& $1/ -H $& $1");
  assert.equal(previewTemplate(template, new Map([["domain", ""], ["path", "x"]])), "curl https://{domain}/x -H {domain}");
});

test("groups, the group filter and search over name, command, group and note", () => {
  const list = [
    { id: "a", name: "Tail", command: "tail -f x", group: " 日志 ", description: null },
    { id: "b", name: "Restart", command: "systemctl restart {service}", group: "服务", description: "nginx etc" },
    { id: "c", name: "Free", command: "free -h", group: "", description: null },
    { id: "d", name: "Logs", command: "journalctl", group: "日志", description: null },
  ];
  assert.deepEqual(snippetGroups(list), ["日志", "服务"]);
  assert.equal(effectiveGroupFilter("服务", snippetGroups(list)), "服务");
  assert.equal(effectiveGroupFilter("gone", snippetGroups(list)), "all");
  const ids = (shown) => shown.map((snippet) => snippet.id);
  assert.deepEqual(ids(visibleSnippets(list, "all", "")), ["a", "b", "c", "d"]);
  assert.deepEqual(ids(visibleSnippets(list, "日志", "")), ["a", "d"]);
  assert.deepEqual(ids(visibleSnippets(list, "all", " NGINX ")), ["b"]);
  assert.deepEqual(ids(visibleSnippets(list, "all", "服务")), ["b"]);
});

test("saving: blank name or command saves nothing, empty group takes the default, one holder per shortcut", () => {
  assert.equal(normalizeSnippetForm({ name: "   ", command: "ls" }, "系统维护"), null);
  assert.equal(normalizeSnippetForm({ name: "x", command: "  " }, "系统维护"), null);
  assert.deepEqual(normalizeSnippetForm({ name: " n ", group: " ", shortcut: "", description: " ", command: " ls " }, "Maintenance"),
    { name: "n", group: "Maintenance", shortcut: null, description: null, command: "ls" });

  const list = presetSnippets(1);
  const created = saveSnippet(list, null,
    { name: "mine", group: "g", shortcut: "Alt+2", description: null, command: "uptime" }, 1700000000999, () => 0.25);
  assert.equal(list[0], created);
  assert.match(created.id, /^snip-1700000000999-[0-9a-z]{1,5}$/);
  assert.equal(created.updated_at, 1700000000);
  assert.equal(list.filter((snippet) => snippet.shortcut === "Alt+2").length, 1);
  assert.equal(list.find((snippet) => snippet.id === "preset-journal-tail").shortcut, null);
  assert.equal(snippetForShortcut(list, "Alt+2"), created);

  const edited = saveSnippet(list, "preset-update-apt",
    { name: "apt", group: "g", shortcut: "Alt+1", description: "d", command: "apt update" }, 2000);
  assert.equal(edited.id, "preset-update-apt");
  assert.equal(edited.shortcut, "Alt+1");
  assert.equal(list.filter((snippet) => snippet.shortcut === "Alt+1").length, 1);
  assert.equal(saveSnippet(list, "no-such-id", { name: "x", command: "y", shortcut: "Alt+3" }), null);
  assert.equal(list.find((snippet) => snippet.id === "preset-restart-service").shortcut, "Alt+3");
});

test("Alt+digit keys: only Alt with 1 to 9 and no other modifier", () => {
  const key = (key, mods = {}) => ({ key, altKey: true, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });
  assert.equal(snippetShortcutOf(key("1")), "Alt+1");
  assert.equal(snippetShortcutOf(key("9")), "Alt+9");
  for (const event of [key("0"), key("a"), key("1", { ctrlKey: true }), key("1", { shiftKey: true }),
    key("1", { metaKey: true }), key("1", { altKey: false })]) {
    assert.equal(snippetShortcutOf(event), null, JSON.stringify(event));
  }
});
