import { test } from "node:test";
import assert from "node:assert/strict";
import { setCommandOverride } from "../src/bridge/shell.js";
import {
  PageState, restoreWorkbench, scheduleWorkbenchSave, saveWorkbenchNow, workbenchSavesBlocked,
  connectionMeta, setConnectionMeta, activeSession,
} from "../src/state/page-state.js";

function fakeToast() {
  const classes = new Set();
  const toast = {
    textContent: "",
    classList: {
      toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)),
      add: (name) => classes.add(name),
      remove: (name) => classes.delete(name),
    },
    classes,
  };
  globalThis.document = {
    getElementById: (id) => (id === "toast" ? toast : null),
    querySelectorAll: () => [],
    querySelector: () => null,
    documentElement: { style: {}, setAttribute: () => {} },
  };
  return toast;
}

// The toast's hide timer (seconds long) must not hold the test process open.
const realSetTimeout = globalThis.setTimeout;
globalThis.setTimeout = (callback, ms, ...rest) => {
  const timer = realSetTimeout(callback, ms, ...rest);
  if (ms >= 1000) timer.unref();
  return timer;
};

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("metadata accessors and the active tab", () => {
  const fresh = connectionMeta("nope");
  fresh.favorite = true;
  assert.equal(connectionMeta("nope").favorite, false);
  assert.equal(activeSession(), undefined);
  PageState.sessions.set("s1", { id: "s1" });
  PageState.activeId = "s1";
  assert.equal(activeSession().id, "s1");
  PageState.activeId = "gone";
  assert.equal(activeSession(), undefined);
});

test("a successful restore merges; a change is saved once through the debounce", async () => {
  const saves = [];
  setCommandOverride("load_workbench_state", () => ({ schema_version: 1, connection_meta: {}, settings: { font_size: 16 } }));
  setCommandOverride("save_workbench_state", (args) => { saves.push(structuredClone(args.workbenchState)); return null; });
  await restoreWorkbench();
  assert.equal(PageState.workbench.settings.font_size, 16);
  assert.equal(PageState.workbench.snippets.length, 4);
  setConnectionMeta("p1", { group: "prod", tags: [], favorite: true, sort_order: 0, connect_timeout_secs: null, auto_reconnect: null });
  scheduleWorkbenchSave();
  await wait(200);
  assert.equal(saves.length, 1);
  assert.equal(saves[0].connection_meta.p1.group, "prod");
});

test("after a failed restore nothing is saved for the run, and one error toast says so", async () => {
  const toast = fakeToast();
  let saves = 0;
  setCommandOverride("load_workbench_state", () => { throw "本地存储错误：工作台配置来自更新版本，请先升级应用"; });
  setCommandOverride("save_workbench_state", () => { saves += 1; return null; });
  await restoreWorkbench();
  assert.equal(workbenchSavesBlocked(), true);
  assert.ok(toast.classes.has("error"));
  assert.match(toast.textContent, /不会保存/);
  assert.match(toast.textContent, /更新版本/);
  toast.textContent = "";
  await restoreWorkbench();
  assert.equal(toast.textContent, "");
  scheduleWorkbenchSave();
  await saveWorkbenchNow();
  await wait(200);
  assert.equal(saves, 0);
  delete globalThis.document;
});
