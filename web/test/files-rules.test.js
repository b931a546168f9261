import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chmodFieldText, chmodModeAfterBoxes, coalescedRunner, contextMenuItems, contextMenuPosition, dropPoint, joinRemotePath,
  lineEndingOf, parentRemotePath, parseOctalField, withLineEnding,
} from "../src/views/files/files-rules.js";

test("remote paths: joining and going up", () => {
  assert.equal(joinRemotePath("/", "logs"), "/logs");
  assert.equal(joinRemotePath("/var/", "logs"), "/var/logs");
  assert.equal(joinRemotePath("/a", "c.txt"), "/a/c.txt");
  assert.equal(joinRemotePath("", "x"), "/x");
  for (const [from, to] of [["/", "/"], ["/etc/", "/"], ["/etc", "/"], ["/a/b/", "/a"], ["/a/b", "/a"]]) {
    assert.equal(parentRemotePath(from), to, from);
  }
});

test("the permission field keeps special bits it was shown", () => {
  assert.equal(chmodFieldText(0o40755), "755");
  assert.equal(chmodFieldText(0o644), "644");
  assert.equal(chmodFieldText(0o1777), "1777");
  assert.equal(chmodFieldText(0o4755), "4755");
  assert.equal(parseOctalField(chmodFieldText(0o1777)), 0o1777);
  assert.equal(chmodModeAfterBoxes("1777", 0o755), 0o1755);
  assert.equal(chmodModeAfterBoxes("644", 0o600), 0o600);
  assert.equal(parseOctalField(" 755 "), 0o755);
  for (const bad of ["", "75", "8888", "12345", "7a5"]) assert.equal(parseOctalField(bad), null, bad);
});

test("menu items by place, and the menu kept inside the window", () => {
  assert.deepEqual(contextMenuItems({ isDir: true }).map((item) => item.action),
    ["open", "download-dir", "rename", "chmod", "copy-path", "delete"]);
  assert.deepEqual(contextMenuItems({ isDir: false }).map((item) => item.action),
    ["view", "edit", "download", "rename", "chmod", "copy-path", "delete"]);
  assert.deepEqual(contextMenuItems(null).map((item) => item.action),
    ["new-file", "new-dir", "upload", "upload-dir", "dual-pane", "refresh"]);
  assert.equal(contextMenuItems({ isDir: false }).at(-1).danger, true);
  assert.deepEqual(contextMenuPosition(1430, 100, 1440, 900), { left: 1236, top: 100 });
  assert.deepEqual(contextMenuPosition(10, 880, 1440, 900), { left: 10, top: 610 });
});

test("uniform CRLF comes back on save; LF and mixed stay as they are", () => {
  assert.equal(lineEndingOf("a\r\nb\r\n"), "crlf");
  assert.equal(lineEndingOf("a\nb\n"), "lf");
  assert.equal(lineEndingOf("a\r\nb\n"), "lf");
  assert.equal(lineEndingOf("one line"), "lf");
  assert.equal(withLineEnding("a\nb\nc", "crlf"), "a\r\nb\r\nc");
  assert.equal(withLineEnding("a\r\nb", "crlf"), "a\r\nb");
  assert.equal(withLineEnding("a\nb", "lf"), "a\nb");
});

test("drop positions become page coordinates", () => {
  assert.deepEqual(dropPoint({ x: 200, y: 100 }, 2), { x: 100, y: 50 });
  assert.deepEqual(dropPoint({ toLogical: (ratio) => ({ x: ratio, y: ratio }) }, 1.5), { x: 1.5, y: 1.5 });
});

// Timers the test turns by hand.
function manualTimers() {
  const waiting = [];
  return {
    setTimeout: (fn) => waiting.push(fn),
    fire: () => waiting.splice(0).forEach((fn) => fn()),
    pending: () => waiting.length,
  };
}

test("finished transfers: a burst is one listing, and a burst during a listing brings one more", async () => {
  const timers = manualTimers();
  let runs = 0;
  let finish = () => {};
  const request = coalescedRunner(() => {
    runs += 1;
    return new Promise((resolve) => { finish = resolve; });
  }, { gatherMs: 200 }, timers);
  for (let i = 0; i < 50; i += 1) request();
  assert.equal(timers.pending(), 1);
  timers.fire();
  assert.equal(runs, 1);
  // while the listing runs
  for (let i = 0; i < 20; i += 1) request();
  assert.equal(timers.pending(), 0);
  finish();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(timers.pending(), 1);
  timers.fire();
  assert.equal(runs, 2);
  finish();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(timers.pending(), 0, "nothing more was asked for");
  // a failed listing does not stop the next one
  const failing = coalescedRunner(() => { runs += 1; throw new Error("gone"); }, { gatherMs: 200 }, timers);
  failing();
  timers.fire();
  await new Promise((resolve) => setImmediate(resolve));
  failing();
  assert.equal(timers.pending(), 1);
});

test("finished transfers: the listing waits while more are under way, but not longer than its bound", () => {
  const timers = manualTimers();
  let busy = true;
  let runs = 0;
  const request = coalescedRunner(() => { runs += 1; }, { gatherMs: 250, longestMs: 1000, busy: () => busy }, timers);
  request();
  for (let tick = 0; tick < 3; tick += 1) {
    timers.fire();
    request();
  }
  assert.equal(runs, 0, "still waiting for the rest of the batch");
  timers.fire();
  assert.equal(runs, 1, "a long batch lists at the bound");
  // a batch that ends lists at once after its last one
  const other = coalescedRunner(() => { runs += 1; }, { gatherMs: 250, longestMs: 1000, busy: () => busy }, timers);
  other();
  timers.fire();
  busy = false;
  timers.fire();
  assert.equal(runs, 2);
  assert.equal(timers.pending(), 0);
});
