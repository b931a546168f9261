import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createTabRecord } from "../src/state/session-tab.js";

const widget = { terminal: { cols: 80 }, fit: { fit() {} } };
const elements = { element: "terminal-host", fileElement: "files", metricsElement: "metrics" };
const record = (fields) => createTabRecord({ id: "s1", profile: { id: "p1" }, widget, elements, ...fields });

test("a tab's record starts by its kind", () => {
  const cases = [
    [{ kind: "ssh" }, { status: "connecting", localShell: null, localElevated: false }],
    [{ kind: "local", localShell: "cmd", localElevated: 1 }, { status: "connected", localShell: "cmd", localElevated: true }],
    [{ kind: "local", localShell: undefined }, { status: "connected", localShell: null, localElevated: false }],
  ];
  for (const [fields, expected] of cases) {
    const tab = record(fields);
    assert.deepEqual({ status: tab.status, localShell: tab.localShell, localElevated: tab.localElevated }, expected);
    assert.equal(tab.terminal, widget.terminal);
    assert.equal(tab.metricsElement, "metrics");
  }
});

// A view that writes a field the record does not declare makes tabs of two
// shapes: one made before its first write and one after.
test("every field the views write on a tab is declared by the record", () => {
  const declared = new Set(Object.keys(record({ kind: "ssh" })));
  const views = fileURLToPath(new URL("../src/views/", import.meta.url));
  const sources = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name.endsWith(".js")) sources.push(path);
    }
  };
  walk(views);
  const written = new Set();
  for (const path of sources) {
    for (const [, field] of readFileSync(path, "utf8").matchAll(/\btab\.([A-Za-z_]\w*)\s*(?:=(?!=)|\+\+|--|[-+|&?]+=)/g)) {
      written.add(field);
    }
  }
  assert.ok(written.has("reconnectGaveUp"), "the scan finds the views' writes");
  assert.deepEqual([...written].filter((field) => !declared.has(field)), []);
});
