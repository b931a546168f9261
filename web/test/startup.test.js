import { test } from "node:test";
import assert from "node:assert/strict";
import { runStartupSequence } from "../src/startup.js";

function harness({ failSubscriptions = [], failCommands = [] } = {}) {
  const log = [];
  const state = { isElevated: false, uacSplitToken: true, canDeelevate: false, transfers: new Map(), connections: new Map() };
  const command = (name, result) => async () => {
    log.push(name);
    if (failCommands.includes(name)) throw `${name} failed`;
    return result;
  };
  const subscribe = (name) => async () => {
    log.push(`listen:${name}`);
    if (failSubscriptions.includes(name)) throw new Error(`${name} refused`);
    return () => {};
  };
  const toasts = [];
  const deps = {
    bridge: {
      elevationStatus: command("elevation_status", { is_elevated: true, uac_split_token: false, can_deelevate: true }),
      syncTrayLanguage: command("sync_tray_language", null),
      listTransfers: command("list_transfers", [{ id: "t1" }]),
      listConnections: command("list_connections", [{ id: "p2", name: "b" }, { id: "p1", name: "a" }]),
    },
    events: {
      onAppCloseRequested: subscribe("app-close-requested"),
      onDragDrop: subscribe("drag-drop"),
      onTransferEvent: subscribe("transfer-event"),
      onSessionEvent: subscribe("session-event"),
      onSessionWarning: subscribe("session-warning"),
    },
    state,
    views: { renderSidebar: () => log.push("render-sidebar") },
    renderPageSkeleton: () => log.push("skeleton"),
    installSelectWidget: () => log.push("select-widget"),
    restoreWorkbench: async () => { log.push("load_workbench_state"); },
    currentLanguage: () => "zh-CN",
    onLanguageChange: () => log.push("language-listener"),
    showToast: (text, isError) => toasts.push([text, isError]),
    rawErrorText: (error) => String(error),
  };
  return { deps, log, state, toasts };
}

test("start-up runs its steps in order and fills the state", async () => {
  const { deps, log, state } = harness();
  await runStartupSequence(deps);
  assert.deepEqual(log, [
    "skeleton", "select-widget", "listen:app-close-requested", "load_workbench_state", "elevation_status",
    "sync_tray_language", "language-listener", "listen:drag-drop", "list_transfers", "listen:transfer-event",
    "listen:session-event", "listen:session-warning", "list_connections", "render-sidebar",
  ]);
  assert.deepEqual([state.isElevated, state.uacSplitToken, state.canDeelevate], [true, false, true]);
  assert.deepEqual([...state.transfers.keys()], ["t1"]);
  assert.deepEqual([...state.connections.keys()], ["p2", "p1"]);
});

test("failed subscriptions and background calls do not stop the start-up", async () => {
  const { deps, log, state, toasts } = harness({
    failSubscriptions: ["app-close-requested", "drag-drop", "transfer-event", "session-event", "session-warning"],
    failCommands: ["elevation_status", "sync_tray_language", "list_transfers"],
  });
  await runStartupSequence(deps);
  assert.equal(log.at(-2), "list_connections");
  assert.deepEqual([state.isElevated, state.uacSplitToken, state.canDeelevate], [false, true, false]);
  assert.deepEqual(toasts, []);
});

test("a failed connection list shows its text unrewritten as an error toast", async () => {
  const { deps, toasts, state } = harness({ failCommands: ["list_connections"] });
  await runStartupSequence(deps);
  assert.deepEqual(toasts, [["list_connections failed", true]]);
  assert.equal(state.connections.size, 0);
});
