import { test } from "node:test";
import assert from "node:assert/strict";
import { createReconnector } from "../src/views/sessions/reconnect-core.js";
import {
  connectTimeoutFor, nextReconnectStep, reconnectControls, reconnectDelaySecs, reconnectEnabled,
} from "../src/views/sessions/reconnect-rules.js";

test("delays grow 2, 4, 8, 16 and stay at 16", () => {
  assert.deepEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map(reconnectDelaySecs), [2, 4, 8, 16, 16, 16, 16, 16, 16, 16]);
});

test("on or off: the connection's own choice first, then the setting; time limit likewise", () => {
  const cases = [[null, true, true], [null, false, false], [false, true, false], [true, false, true]];
  for (const [own, setting, expected] of cases) {
    assert.equal(reconnectEnabled({ auto_reconnect: own }, { auto_reconnect: setting }), expected);
  }
  assert.equal(connectTimeoutFor({ connect_timeout_secs: null }, { connect_timeout_secs: 15 }), 15);
  assert.equal(connectTimeoutFor({ connect_timeout_secs: 40 }, { connect_timeout_secs: 15 }), 40);
  assert.deepEqual(nextReconnectStep({ manualClose: false, enabled: true, attempts: 3, max: 3 }), { kind: "stop", maxReached: true });
  assert.deepEqual(nextReconnectStep({ manualClose: true, enabled: true, attempts: 3, max: 3 }), { kind: "stop", maxReached: false });
  assert.deepEqual(nextReconnectStep({ manualClose: false, enabled: false, attempts: 0, max: 3 }), { kind: "stop", maxReached: false });
  assert.deepEqual(nextReconnectStep({ manualClose: false, enabled: true, attempts: 1, max: 3 }), { kind: "wait", attempt: 2, delaySecs: 4 });
});

test("controls by tab kind and status", () => {
  assert.deepEqual(reconnectControls({ kind: "local", status: "closed" }), { reconnectButton: false, disconnectButton: false, banner: false });
  assert.deepEqual(reconnectControls({ kind: "ssh", status: "closed", reconnectTimer: 7 }), { reconnectButton: true, disconnectButton: false, banner: true });
  assert.deepEqual(reconnectControls({ kind: "ssh", status: "closed", reconnectTimer: null }), { reconnectButton: true, disconnectButton: false, banner: false });
  assert.deepEqual(reconnectControls({ kind: "ssh", status: "connected" }), { reconnectButton: false, disconnectButton: true, banner: false });
  assert.equal(reconnectControls({ kind: "ssh", status: "connecting" }).banner, undefined);
});

// A clock whose timers run only when the test advances it.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    set(callback, ms) { const id = next++; timers.set(id, { at: now + ms, callback }); return id; },
    clear(id) { timers.delete(id); },
    pendingDelays: () => [...timers.values()].map((timer) => timer.at - now),
    async advance(ms) {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now) { timers.delete(id); timer.callback(); }
      }
      await new Promise((resolve) => setImmediate(resolve));
    },
  };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

function setup({ max = 3, meta = { auto_reconnect: null, connect_timeout_secs: null } } = {}) {
  const written = [];
  const events = [];
  const tab = {
    id: "old", kind: "ssh", status: "connected", path: "/srv",
    profile: { id: "p1", name: "web-01" }, manualClose: false, reconnectAttempts: 0, reconnectTimer: null,
    terminal: { cols: 100, rows: 30 },
  };
  const state = {
    sessions: new Map([["other", { id: "other" }], ["old", tab]]), activeId: "old",
    sessionProfiles: new Map([["old", "p1"]]),
    pendingOutput: new Map(), cpuHistory: new Map([["old", [1, 2]]]), metricsSeries: new Map([["old", ["s"]]]),
    metricsPeaks: new Map(), networkHistory: new Map([["old", { received: 1 }]]),
    workbench: { settings: { auto_reconnect: true, reconnect_max_attempts: max, connect_timeout_secs: 15 } },
  };
  const calls = [];
  const answers = [];
  const bridge = {
    connectSaved: (profileId, timeout) => {
      calls.push(["connect_saved", profileId, timeout]);
      const next = deferred();
      answers.push(next);
      return next.promise;
    },
    terminalResize: async (...args) => { calls.push(["terminal_resize", ...args]); },
    disconnect: async (id) => { calls.push(["disconnect", id]); },
  };
  const ui = {
    renderControls: (view) => events.push(["controls", view.reconnectButton, view.disconnectButton]),
    showBanner: (text) => events.push(["banner", text]),
    hideBanner: () => events.push(["banner-hidden"]),
    setBannerText: (text) => events.push(["banner-text", text]),
    renderBadge: (status) => events.push(["badge", status]),
    renderTabBar: () => events.push(["tabbar"]),
    onSessionsChanged: () => {},
    setStatusLine: (text) => events.push(["status", text]),
    toast: (text) => events.push(["toast", text]),
    write: (target, text) => { assert.equal(target, tab); written.push(text); },
    writeChunk: (target, bytes) => written.push(`chunk:${bytes}`),
    fit: () => {},
    listRemoteFiles: (target, path) => events.push(["files", target.id, path]),
    startMetricsPolling: (target) => events.push(["metrics", target.id]),
  };
  const clock = fakeClock();
  const reconnector = createReconnector({
    state, bridge, ui, clock, connectionMeta: () => meta, errorText: (error) => `E:${error}`,
  });
  return { tab, state, calls, answers, events, written, clock, reconnector };
}

test("a server that stays down: three attempts 2, 4 and 8 s apart, then the maximum is reached", async () => {
  const { tab, calls, answers, events, written, clock, reconnector } = setup();
  tab.status = "closed";
  reconnector.scheduleReconnect(tab);
  for (const [index, delay] of [2, 4, 8].entries()) {
    assert.deepEqual(clock.pendingDelays(), [delay * 1000]);
    await clock.advance(delay * 1000 - 1);
    assert.equal(calls.length, index);
    await clock.advance(1);
    assert.deepEqual(calls[index], ["connect_saved", "p1", 15]);
    answers[index].reject("timed out");
    await clock.advance(0);
  }
  assert.deepEqual(clock.pendingDelays(), []);
  assert.deepEqual(written, [
    "\r\n\x1b[33m[连接中断] 2 秒后尝试第 1/3 次自动重连…\x1b[0m\r\n", "\r\n\x1b[31m[重连失败] E:timed out\x1b[0m\r\n",
    "\r\n\x1b[33m[连接中断] 4 秒后尝试第 2/3 次自动重连…\x1b[0m\r\n", "\r\n\x1b[31m[重连失败] E:timed out\x1b[0m\r\n",
    "\r\n\x1b[33m[连接中断] 8 秒后尝试第 3/3 次自动重连…\x1b[0m\r\n", "\r\n\x1b[31m[重连失败] E:timed out\x1b[0m\r\n",
  ]);
  assert.equal(tab.status, "closed");
  assert.deepEqual(events.filter(([kind]) => kind === "banner").at(-1), ["banner", "已达到最大重连次数 (3)，请手动重连"]);
  assert.deepEqual(events.filter(([kind]) => kind === "badge").at(-1), ["badge", "closed"]);
  assert.deepEqual(events.filter(([kind]) => kind === "controls").at(-1), ["controls", true, false]);
});

test("success re-keys the tab, keeps held output, moves the metrics and disconnects the old session", async () => {
  const { tab, state, calls, answers, events, written, clock, reconnector } = setup();
  tab.status = "closed";
  reconnector.scheduleReconnect(tab);
  await clock.advance(2000);
  state.pendingOutput.set("new", ["late-output"]);
  answers[0].resolve("new");
  await clock.advance(0);
  assert.equal(tab.id, "new");
  assert.equal(tab.status, "connected");
  assert.equal(tab.reconnectAttempts, 0);
  assert.deepEqual([...state.sessions.keys()], ["other", "new"]);
  assert.equal(state.activeId, "new");
  assert.deepEqual(state.cpuHistory.get("new"), [1, 2]);
  assert.equal(state.cpuHistory.has("old"), false);
  assert.deepEqual(state.metricsSeries.get("new"), ["s"]);
  assert.equal(state.networkHistory.has("old"), false);
  // both sessions stay known as the profile's, for a retry of the old one's transfers
  assert.deepEqual([...state.sessionProfiles], [["old", "p1"], ["new", "p1"]]);
  assert.deepEqual(written.slice(-2), ["chunk:late-output", "\r\n\x1b[32m[已重新连接]\x1b[0m\r\n"]);
  assert.deepEqual(calls.slice(1), [["terminal_resize", "new", 100, 30], ["disconnect", "old"]]);
  assert.ok(events.some(([kind, text]) => kind === "status" && text === "已重连"));
  assert.ok(events.some(([kind, text]) => kind === "toast" && text === "已重新连接到 web-01"));
  assert.ok(events.some(([kind, id, path]) => kind === "files" && id === "new" && path === "/srv"));
});

test("reconnect now replaces the countdown and keeps the banner up for its attempt", async () => {
  const { tab, calls, events, clock, reconnector } = setup();
  tab.status = "closed";
  reconnector.scheduleReconnect(tab);
  events.length = 0;
  reconnector.buttons.reconnectNow();
  assert.deepEqual(clock.pendingDelays(), []);
  assert.equal(calls.length, 1);
  assert.deepEqual(events.filter(([kind]) => kind.startsWith("banner")), [["banner-text", "正在重新建立 SSH 会话…"]]);
  assert.equal(tab.reconnectAttempts, 1, "the attempt count stays");
});

test("two attempts at once: the second is refused, the tab is re-keyed once", async () => {
  const { tab, state, calls, answers, clock, reconnector } = setup();
  tab.status = "closed";
  reconnector.scheduleReconnect(tab);
  await clock.advance(2000);
  reconnector.buttons.reconnectNow();
  reconnector.reconnectSession(tab);
  assert.equal(calls.filter(([name]) => name === "connect_saved").length, 1);
  answers[0].resolve("new");
  await clock.advance(0);
  assert.deepEqual([...state.sessions.keys()], ["other", "new"]);
});

test("a tab closed while its attempt waits: the late session is disconnected and the tab left alone", async () => {
  for (const outcome of ["resolve", "reject"]) {
    const { tab, state, calls, answers, written, clock, reconnector } = setup();
    tab.status = "closed";
    reconnector.scheduleReconnect(tab);
    await clock.advance(2000);
    const writtenBefore = written.length;
    // What closing the tab does: mark it, cancel, and drop it from the page.
    tab.manualClose = true;
    reconnector.cancelReconnect(tab);
    state.sessions.delete("old");
    if (outcome === "resolve") answers[0].resolve("late");
    else answers[0].reject("down");
    await clock.advance(0);
    assert.equal(written.length, writtenBefore, outcome);
    assert.equal(state.sessions.has("late"), false);
    assert.equal(tab.id, "old");
    assert.deepEqual(calls.filter(([name]) => name === "disconnect"), outcome === "resolve" ? [["disconnect", "late"]] : []);
    assert.deepEqual(clock.pendingDelays(), []);
  }
});

test("stop during the countdown ends the cycle; the reconnect button starts again at attempt 1", async () => {
  const { tab, calls, clock, reconnector, events, written } = setup();
  tab.status = "closed";
  reconnector.scheduleReconnect(tab);
  await clock.advance(2000);
  await clock.advance(0);
  assert.equal(calls.length, 1);
  events.length = 0;
  reconnector.buttons.stop();
  assert.equal(tab.manualClose, true);
  assert.ok(events.some(([kind, text]) => kind === "toast" && text === "已停止自动重连"));
  reconnector.buttons.reconnectFresh();
  assert.equal(tab.manualClose, false);
  assert.equal(calls.length, 1, "the first attempt is still on its way");
  const scheduled = setup();
  scheduled.tab.status = "closed";
  scheduled.reconnector.scheduleReconnect(scheduled.tab);
  scheduled.reconnector.buttons.stop();
  assert.deepEqual(scheduled.clock.pendingDelays(), []);
  scheduled.reconnector.buttons.reconnectFresh();
  assert.equal(scheduled.calls.length, 1);
  assert.equal(scheduled.tab.reconnectAttempts, 0);
  assert.ok(written.length > 0);
});

test("a connection with its own auto_reconnect false is not reconnected; local tabs never", async () => {
  const off = setup({ meta: { auto_reconnect: false, connect_timeout_secs: null } });
  off.tab.status = "closed";
  off.reconnector.scheduleReconnect(off.tab);
  assert.deepEqual(off.clock.pendingDelays(), []);
  assert.deepEqual(off.written, []);
  const local = setup();
  local.tab.kind = "local";
  local.reconnector.scheduleReconnect(local.tab);
  local.reconnector.reconnectSession(local.tab);
  assert.deepEqual(local.clock.pendingDelays(), []);
  assert.deepEqual(local.calls, []);
});

test("a background tab's countdown leaves the active tab's banner alone", async () => {
  const { tab, state, events, clock, reconnector } = setup();
  state.activeId = "other";
  tab.status = "closed";
  reconnector.scheduleReconnect(tab);
  assert.deepEqual(events.filter(([kind]) => kind.startsWith("banner") || kind === "badge"), []);
  assert.deepEqual(clock.pendingDelays(), [2000]);
});
