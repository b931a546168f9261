import { test } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../src/i18n/index.js";
import { joinRemotePath } from "../src/views/files/files-rules.js";
import {
  createTransferWaiters, diffStatusPill, downloadSyncEntries, formatEta, localParent, localTargetPath, mergeTransferInto, offersResume,
  remoteParent, replaceTransferRecord, retrySessionFor, transferActions, transferFailureToast, transferPercent, transferPill, transferStateText, uploadPairs,
  uploadSyncEntries, visibleCompareRows,
} from "../src/views/transfers/transfer-rules.js";

const item = (status, extra = {}) => ({
  id: "t1", session_id: "s1", direction: "upload", local_path: "/l/a", remote_path: "/r/a", file_name: "a",
  total_bytes: 0, transferred_bytes: 0, speed_bps: 0, eta_seconds: null, status, error: null,
  checksum_verified: null, checksum_detail: null, ...extra,
});

test("a record of lower rank never undoes a later state; equal ranks and finished ones replace", () => {
  const cases = [
    // held, incoming, kept
    [null, "queued", "queued"],
    ["running", "queued", "running"],
    ["completed", "running", "completed"],
    ["completed", "queued", "completed"],
    ["running", "paused", "paused"],
    ["paused", "running", "running"],
    ["queued", "completed", "completed"],
    ["failed", "failed", "failed"],
    ["failed", "cancelled", "cancelled"],
    ["completed", "failed", "failed"],
  ];
  for (const [held, incoming, kept] of cases) {
    const records = new Map();
    if (held) records.set("t1", item(held, { transferred_bytes: 1 }));
    const answer = mergeTransferInto(records, item(incoming, { transferred_bytes: 2 }));
    assert.equal(records.get("t1").status, kept, `${held} then ${incoming}`);
    assert.equal(answer, records.get("t1"), "the answer is the record kept");
  }
  const ordered = new Map([["b", item("queued", { id: "b" })]]);
  mergeTransferInto(ordered, item("queued", { id: "a" }));
  mergeTransferInto(ordered, item("running", { id: "b" }));
  assert.deepEqual([...ordered.keys()], ["b", "a"], "a replaced record keeps its place, a new one goes last");
});

test("a failed transfer whose session has gone is retried on a connected SSH tab of the same profile", () => {
  const tab = (id, status, profileId, kind = "ssh") => [id, { id, kind, status, profile: { id: profileId } }];
  const sessionProfiles = new Map([["s1", "p1"], ["s2", "p1"], ["s9", "p9"]]);
  const cases = [
    // the transfer's status and session, the open tabs, where it is retried (null: resume_transfer)
    ["failed", "s1", [tab("s1", "connected", "p1")], null],
    ["failed", "s1", [tab("s2", "connected", "p1")], "s2"],
    ["failed", "s1", [tab("s1", "closed", "p1"), tab("s2", "connected", "p1")], "s2"],
    ["failed", "s1", [tab("s1", "closed", "p1")], null],
    ["failed", "s1", [tab("s2", "connecting", "p1")], null],
    ["failed", "s1", [tab("s3", "connected", "p2"), tab("s2", "connected", "p1")], "s2"],
    ["failed", "s1", [tab("l1", "connected", "p1", "local")], null],
    ["failed", "s5", [tab("s2", "connected", "p1")], null],
    ["paused", "s1", [tab("s2", "connected", "p1")], null],
  ];
  for (const [status, sessionId, tabs, expected] of cases) {
    const answer = retrySessionFor(item(status, { session_id: sessionId }), new Map(tabs), sessionProfiles);
    assert.equal(answer, expected, `${status} of ${sessionId} with ${tabs.map(([id, t]) => `${id}:${t.status}`).join(",")}`);
  }
  assert.equal(retrySessionFor(undefined, new Map(), sessionProfiles), null);
});

test("the retry's record takes the failed one's place; an event of it that came first keeps its state", () => {
  const list = (...ids) => new Map(ids.map((id) => [id, item("failed", { id })]));
  const records = list("a", "old", "b");
  const kept = replaceTransferRecord(records, "old", item("queued", { id: "new" }));
  assert.deepEqual([...records.keys()], ["a", "new", "b"]);
  assert.equal(kept.status, "queued");
  const raced = list("a", "old", "b");
  raced.set("new", item("running", { id: "new" }));
  replaceTransferRecord(raced, "old", item("queued", { id: "new" }));
  assert.deepEqual([...raced.keys()], ["a", "new", "b"]);
  assert.equal(raced.get("new").status, "running");
  const cleared = list("a");
  replaceTransferRecord(cleared, "old", item("queued", { id: "new" }));
  assert.deepEqual([...cleared.keys()], ["a", "new"]);
});

test("progress percentage: empty sources, overshoot and rounding halves upward", () => {
  const cases = [
    [0, 0, "queued", 0], [0, 0, "completed", 100], [0, 0, "failed", 0],
    [150, 100, "running", 100], [1, 200, "running", 1], [1, 300, "running", 0], [50, 100, "paused", 50],
  ];
  for (const [done, total, status, percent] of cases) {
    assert.equal(transferPercent(item(status, { transferred_bytes: done, total_bytes: total })), percent, `${done}/${total} ${status}`);
  }
});

test("remaining time, state texts and row actions in both languages", () => {
  setLanguage("zh-CN");
  for (const [seconds, text] of [[59, "59 秒"], [60, "1 分 0 秒"], [3725, "62 分 5 秒"], [0, "0 秒"], [null, "—"], [undefined, "—"], [Number.NaN, "—"]]) {
    assert.equal(formatEta(seconds), text, String(seconds));
  }
  const states = [
    ["queued", 0, "排队中"], ["running", 0, "传输中"], ["running", 2048, "2.0 KB/s"], ["paused", 0, "已暂停"],
    ["completed", 0, "已完成"], ["failed", 0, "失败"], ["cancelled", 0, "已取消"],
  ];
  for (const [status, speed, text] of states) assert.equal(transferStateText(item(status, { speed_bps: speed })), text);
  const actions = (status) => transferActions(status).map(([action, , title, extra]) => [action, title, extra]);
  assert.deepEqual(actions("running"), [["pause", "common.pause", ""], ["cancel", "common.cancel", ""]]);
  assert.deepEqual(actions("queued"), actions("running"));
  assert.deepEqual(actions("paused"), [["resume", "common.resume", "accent-subtle"], ["cancel", "common.cancel", ""]]);
  assert.deepEqual(actions("failed"), [["resume", "transfers.retryTitle", "accent-subtle"], ["cancel", "common.cancel", ""]]);
  assert.deepEqual(actions("completed"), []);
  assert.deepEqual(actions("cancelled"), []);
  assert.equal(transferFailureToast(item("failed", { file_name: "big.iso", error: "SFTP 错误：断开" })), "传输失败 (big.iso)：SFTP 错误：断开");
  setLanguage("en");
  assert.equal(formatEta(61), "1m 1s");
  assert.equal(formatEta(5), "5s");
  setLanguage("zh-CN");
});

test("the status pill: active with the summed speed first, then paused, failed, any, none", () => {
  const cases = [
    [[item("running", { speed_bps: 1024 }), item("running", { speed_bps: 2048 }), item("paused")], "传输 2 个任务 · 3.0 KB/s", true],
    [[item("queued"), item("failed")], "传输 1 个任务 · 0 B/s", true],
    [[item("paused"), item("failed"), item("completed")], "传输已暂停 (1)", false],
    [[item("failed"), item("failed"), item("completed")], "传输队列 (2 个失败)", false],
    [[item("completed"), item("cancelled")], "传输队列 (2)", false],
    [[], "传输队列", false],
  ];
  for (const [items, text, active] of cases) assert.deepEqual(transferPill(items), { text, active }, text);
});

test("upload pairs take the name after the last separator of either kind and skip nameless paths", () => {
  assert.deepEqual(uploadPairs(["C:\\Users\\me\\a.txt", "/home/u/b c.log", "/home/u/dir/", "D:\\"], "/srv/", joinRemotePath), [
    ["C:\\Users\\me\\a.txt", "/srv/a.txt"], ["/home/u/b c.log", "/srv/b c.log"],
  ]);
  assert.deepEqual(uploadPairs([], "/srv", joinRemotePath), []);
  assert.equal(offersResume([{ part_bytes: 0 }, { part_bytes: 10 }]), true);
  assert.equal(offersResume([{ part_bytes: 0 }]), false);
});

test("going up in the panes, on both kinds of local path and on the remote side", () => {
  const local = [
    ["E:\\Users\\me", "E:\\Users"], ["E:\\Users", "E:\\"], ["E:\\", "E:\\"], ["E:\\Users\\", "E:\\"],
    ["/home/u/", "/home"], ["/home/u", "/home"], ["/home", "/"], ["/", "/"], ["relative", "relative"],
  ];
  for (const [from, to] of local) assert.equal(localParent(from), to, from);
  for (const [from, to] of [["/", "/"], ["/etc", "/"], ["/var/log/", "/var"], ["/a/b", "/a"]]) {
    assert.equal(remoteParent(from), to, from);
  }
});

test("download targets: the local directory's separator, and server names that would leave it refused", () => {
  const cases = [
    ["D:\\work\\", "a.txt", "D:\\work\\a.txt"],
    ["D:\\work", "a.txt", "D:\\work\\a.txt"],
    ["/home/u", "a.txt", "/home/u/a.txt"],
    ["/home/u//", "a.txt", "/home/u/a.txt"],
    ["/", "a.txt", "/a.txt"],
    ["/home/u", "back\\slash", "/home/u/back\\slash"],
    ["/home/u", "", null], ["/home/u", ".", null], ["/home/u", "..", null], ["/home/u", "../x", null],
    ["/home/u", "a/b", null], ["/home/u", "a\0b", null], ["D:\\work", "..\\x", null], ["D:\\work", "a/b", null],
  ];
  for (const [dir, name, target] of cases) assert.equal(localTargetPath(dir, name), target, `${dir} + ${JSON.stringify(name)}`);
});

test("the comparison: filter, the entries each bulk action offers, and the status pills", () => {
  const entry = (name, status, extra = {}) => ({
    name, status, is_dir: false, local_path: `/l/${name}`, remote_path: `/r/${name}`, local_size: 1, remote_size: 1, ...extra,
  });
  const rows = [
    entry("same.txt", "same"),
    entry("local.txt", "only_local", { remote_path: null, remote_size: null }),
    entry("remote.txt", "only_remote", { local_path: null, local_size: null }),
    entry("newl.txt", "newer_local"),
    entry("newr.txt", "newer_remote"),
    entry("size.txt", "size_diff"),
    entry("mixed", "size_diff", { is_dir: true }),
    entry("dir", "only_local", { is_dir: true, remote_path: null }),
  ];
  assert.deepEqual(visibleCompareRows(rows, true).map((row) => row.name), rows.slice(1).map((row) => row.name));
  assert.equal(visibleCompareRows(rows, false).length, rows.length);
  assert.deepEqual(uploadSyncEntries(rows).map((row) => row.name), ["local.txt", "newl.txt", "size.txt"]);
  assert.deepEqual(downloadSyncEntries(rows).map((row) => row.name), ["remote.txt", "newr.txt", "size.txt"]);
  setLanguage("zh-CN");
  const pills = [
    ["only_local", "diff-pill only-local", "仅本地"], ["only_remote", "diff-pill only-remote", "仅远端"],
    ["newer_local", "diff-pill diff-warn", "本地较新"], ["newer_remote", "diff-pill diff-warn", "远端较新"],
    ["size_diff", "diff-pill diff-warn", "大小不同"], ["same", "diff-pill same", "一致"],
  ];
  for (const [status, className, text] of pills) assert.deepEqual(diffStatusPill(status), { className, text });
});

test("every caller waiting for a transfer is answered when it ends, and only for its own id", async () => {
  const waiters = createTransferWaiters();
  const ended = [];
  const first = waiters.wait("t1").then(() => ended.push("first"));
  const second = waiters.wait("t1").then(() => ended.push("second"));
  const other = waiters.wait("t2").then(() => ended.push("other"));
  waiters.settle("t1");
  await Promise.all([first, second]);
  assert.deepEqual(ended, ["first", "second"]);
  assert.equal(waiters.pending("t1"), false);
  assert.equal(waiters.pending("t2"), true);
  waiters.settle("t2");
  await other;
  waiters.settle("t3");
  assert.deepEqual(ended, ["first", "second", "other"]);
});
