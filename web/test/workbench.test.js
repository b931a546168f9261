import { test } from "node:test";
import assert from "node:assert/strict";
import { mergeWorkbench, createWorkbenchSaver, SAVE_DEBOUNCE_MS } from "../src/state/workbench.js";
import { settingsDefaults, presetSnippets, alertRuleDefaults } from "../src/state/defaults.js";

const presetIds = ["preset-update-apt", "preset-journal-tail", "preset-restart-service", "preset-domain-cert"];

test("the native default state (no workbench file) gets presets, default rules and settings", () => {
  const merged = mergeWorkbench({
    schema_version: 1, connection_meta: {}, history: [], snippets: [], settings: settingsDefaults(),
  });
  assert.deepEqual(merged.snippets.map((s) => s.id), presetIds);
  assert.deepEqual(merged.settings.alert_rules.map((r) => [r.id, r.metric, r.threshold, r.cooldown_secs]),
    [["alert-cpu", "cpu", 85, 60], ["alert-mem", "memory", 90, 60], ["alert-disk", "disk", 90, 120]]);
  const { alert_rules: _r, ...rest } = merged.settings;
  const { alert_rules: _d, ...defaults } = settingsDefaults();
  assert.deepEqual(rest, defaults);
  assert.equal(merged.schema_version, 1);
});

test("merge rules for snippets, version, visibility, collapsed groups and rules", () => {
  const meta = { p1: { group: "g", tags: [], favorite: true, sort_order: 0, connect_timeout_secs: null, auto_reconnect: null } };
  const cases = [
    { name: "empty snippets kept once metadata exists", loaded: { schema_version: 1, connection_meta: meta, snippets: [] },
      check: (m) => assert.deepEqual(m.snippets, []) },
    { name: "empty snippets without metadata bring presets back", loaded: { schema_version: 1, connection_meta: {}, snippets: [] },
      check: (m) => assert.equal(m.snippets.length, 4) },
    { name: "stored snippets kept", loaded: { schema_version: 1, snippets: [{ id: "s1", name: "n", command: "c", group: "", updated_at: 1 }] },
      check: (m) => assert.deepEqual(m.snippets.map((s) => s.id), ["s1"]) },
    { name: "schema 0 becomes 1", loaded: { schema_version: 0 }, check: (m) => assert.equal(m.schema_version, 1) },
    { name: "empty alert rules load as defaults", loaded: { settings: { alert_rules: [] } },
      check: (m) => assert.deepEqual(m.settings.alert_rules, alertRuleDefaults()) },
    { name: "missing visibility key loads true", loaded: { settings: { metrics_visible: { cpu: false } } },
      check: (m) => assert.deepEqual(m.settings.metrics_visible,
        { cpu: false, memory: true, swap: true, network: true, disk: true, processes: true, mounts: true }) },
    { name: "missing collapsed list loads empty", loaded: { settings: { metrics_collapsed: null } },
      check: (m) => assert.deepEqual(m.settings.metrics_collapsed, []) },
    { name: "unknown settings keys are kept for the next save", loaded: { settings: { future_key: 7, theme: "dracula" } },
      check: (m) => { assert.equal(m.settings.future_key, 7); assert.equal(m.settings.theme, "dracula"); assert.equal(m.settings.font_size, 14); } },
    { name: "not a record at all gives the defaults", loaded: null,
      check: (m) => { assert.equal(m.snippets.length, 4); assert.deepEqual(m.connection_meta, {}); assert.deepEqual(m.history, []); } },
  ];
  for (const { name, loaded, check } of cases) {
    try { check(mergeWorkbench(loaded)); } catch (error) { error.message = `${name}: ${error.message}`; throw error; }
  }
});

test("presets carry their fixed texts and one creation time", () => {
  const list = presetSnippets(1700000000);
  assert.equal(list[2].command, "sudo systemctl restart {service} && sudo systemctl status {service} --no-pager");
  assert.deepEqual(list.map((s) => s.shortcut), ["Alt+1", "Alt+2", "Alt+3", "Alt+4"]);
  assert.ok(list.every((s) => s.updated_at === 1700000000));
});

function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    set(callback, ms) { const id = next++; pending.set(id, { at: now + ms, callback }); return id; },
    clear(id) { pending.delete(id); },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].callback();
      }
      now = end;
    },
    get now() { return now; },
  };
}

function saverWith(record, { fail = false } = {}) {
  const timers = fakeTimers();
  const sent = [];
  const saver = createWorkbenchSaver({
    readRecord: () => record,
    send: async (value) => { sent.push({ at: timers.now, value: structuredClone(value) }); if (fail) throw "本地存储错误：disk full"; },
    timers,
  });
  return { saver, timers, sent };
}

test("five changes 50 ms apart give one save 120 ms after the last, with all five", () => {
  const record = { settings: { count: 0 } };
  const { saver, timers, sent } = saverWith(record);
  for (let i = 1; i <= 5; i += 1) {
    record.settings.count = i;
    saver.schedule();
    timers.advance(i < 5 ? 50 : 0);
  }
  timers.advance(SAVE_DEBOUNCE_MS - 1);
  assert.equal(sent.length, 0);
  timers.advance(1);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].at, 200 + SAVE_DEBOUNCE_MS);
  assert.equal(sent[0].value.settings.count, 5);
});

test("an immediate save cancels the pending one; failures are silent and retried by the next save", async () => {
  const record = { v: 1 };
  const { saver, timers, sent } = saverWith(record, { fail: true });
  saver.schedule();
  await saver.saveNow();
  timers.advance(1000);
  assert.equal(sent.length, 1);
  record.v = 2;
  saver.schedule();
  timers.advance(SAVE_DEBOUNCE_MS);
  assert.equal(sent.length, 2);
  assert.equal(sent[1].value.v, 2);
});

test("a blocked saver (after a failed load) never writes, scheduled or immediate", async () => {
  const { saver, timers, sent } = saverWith({ v: 1 });
  saver.schedule();
  saver.block();
  timers.advance(1000);
  saver.schedule();
  await saver.saveNow();
  timers.advance(1000);
  assert.equal(sent.length, 0);
  assert.equal(saver.blocked, true);
});
