// The transfer queue and the dual-pane view in a real web view against the
// scripted stand-in shell: the status pill and the queue dialog fed by
// events and answers, the conflict dialog of a batch upload, the download,
// folder and dropped-path flows, and the two panes with their comparison.
// With VELKANTER_SCREENSHOT_DIR set the tests leave screenshots there.

import assert from "node:assert/strict";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { pageHelpers } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const helpers = pageHelpers(suite);
const { openPage, openSshTab } = helpers;
// A view that was just shown is drawn by the next frames: the screenshot
// waits for two of them.
async function snap(name) {
  await browser.inPage("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));");
  await helpers.snap(name);
}

const argsOf = (name) => browser.run(
  "return window.__fakeShell.calls.filter((c) => c.name === arguments[0]).map((c) => c.args)", name);
const text = (selector) => browser.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", selector);
const click = (selector) => browser.run("document.querySelector(arguments[0]).click()", selector);
const toast = () => browser.run("const t = document.getElementById('toast'); return [t.textContent, t.classList.contains('error')]");
const emitTransfer = (item) => browser.run("window.__fakeShell.emit('transfer-event', arguments[0])", item);
const isOpen = (selector) => browser.run("return document.querySelector(arguments[0]).open", selector);
const ESCAPE = "\uE00C";



const record = (id, status, extra = {}) => ({
  id, session_id: "sess-1", direction: "upload", local_path: `/home/me/${id}.bin`, remote_path: `/srv/${id}.bin`,
  file_name: `${id}.bin`, total_bytes: 2048, transferred_bytes: 0, speed_bps: 0, eta_seconds: null, status,
  error: null, checksum_verified: null, checksum_detail: null, conflict_policy: "overwrite", ...extra,
});

// enqueue_transfer answers a queued record named after its local path.
const ENQUEUE_PLAN = `{ enqueue_transfer: (args, n) => ({
  id: 'q' + n, session_id: args.sessionId, direction: args.direction, local_path: args.localPath,
  remote_path: args.remotePath, file_name: args.localPath.split('/').pop(), total_bytes: 0, transferred_bytes: 0,
  speed_bps: 0, eta_seconds: null, status: 'queued', error: null, checksum_verified: null, checksum_detail: null,
  conflict_policy: args.conflictPolicy }) }`;

test("the pill and the queue dialog follow events and answers; a lower state never undoes a later one", async () => {
  const hostile = '<img src=x onerror="window.__owned=1">';
  await openPage({ answers: {
    list_transfers: [record("new", "completed", { transferred_bytes: 2048, checksum_verified: true, checksum_detail: "SHA-256 校验通过" }),
      record("old", "failed", { error: "SFTP 错误：断开", transferred_bytes: 512 })],
    pause_transfer: record("run", "paused", { transferred_bytes: 1024 }),
    resume_transfer: record("old", "queued", { transferred_bytes: 512 }),
    cancel_transfer: record("run", "cancelled", { transferred_bytes: 1024 }),
    clear_finished_transfers: [record("left", "paused")],
  } });
  assert.equal(await text("#transfer-status-pill"), "传输队列 (1 个失败)");
  await emitTransfer(record("run", "running", { file_name: hostile, transferred_bytes: 1024, speed_bps: 1024, eta_seconds: 65 }));
  assert.deepEqual(await browser.run(`const pill = document.getElementById('transfer-status-pill');
    return [pill.textContent, pill.classList.contains('is-active')]`), ["传输 1 个任务 · 1.0 KB/s", true]);
  await click("#transfer-status-pill");
  assert.equal(await isOpen("#transfer-dialog"), true);
  const rows = () => browser.run(`return [...document.querySelectorAll('#transfer-list .transfer-row')].map((row) => ({
    cls: row.className, name: row.querySelector('.transfer-title strong').textContent,
    state: row.querySelector('.transfer-state-pill').textContent,
    dir: row.querySelector('.transfer-dir').textContent,
    buttons: [...row.querySelectorAll('.transfer-actions button')].map((b) => b.title),
    bar: row.querySelector('.transfer-progress-bar').style.width,
    meta: row.querySelector('.transfer-meta').textContent,
    checksum: row.querySelector('.transfer-checksum') ? row.querySelector('.transfer-checksum').className : null,
    error: row.querySelector('.transfer-error') ? row.querySelector('.transfer-error').textContent : null,
  }))`);
  assert.deepEqual(await rows(), [
    { cls: "transfer-row is-completed", name: "new.bin", state: "已完成", dir: "↑ 上传", buttons: [], bar: "100%",
      meta: "2.0 KB / 2.0 KB (100%)剩余：—SHA-256 校验通过", checksum: "transfer-checksum is-ok", error: null },
    { cls: "transfer-row is-failed", name: "old.bin", state: "失败", dir: "↑ 上传", buttons: ["重试", "取消"], bar: "25%",
      meta: "512 B / 2.0 KB (25%)剩余：—", checksum: null, error: "SFTP 错误：断开" },
    { cls: "transfer-row is-running", name: hostile, state: "1.0 KB/s", dir: "↑ 上传", buttons: ["暂停", "取消"], bar: "50%",
      meta: "1.0 KB / 2.0 KB (50%)剩余：1 分 5 秒", checksum: null, error: null },
  ]);
  assert.equal(await browser.run("return window.__owned === undefined && !document.querySelector('#transfer-list img')"), true);
  await snap("transfer-queue");

  // progress changes the row in place: the button under the pointer stays the same element
  await browser.run("window.__pauseButton = document.querySelector('[data-tx-pause=\"run\"]')");
  await emitTransfer(record("run", "running", { file_name: hostile, transferred_bytes: 1536, speed_bps: 2048, eta_seconds: 1 }));
  await waitUntil(async () => (await rows())[2].state === "2.0 KB/s", "the progress drawn");
  assert.deepEqual(await browser.run(`return [document.querySelector('[data-tx-pause="run"]') === window.__pauseButton,
    document.querySelector('[data-transfer-id="run"] .transfer-meta').textContent]`), [true, "1.5 KB / 2.0 KB (75%)剩余：1 秒"]);
  // a late queued event is ignored; the pause answer replaces the record
  await emitTransfer(record("run", "queued"));
  assert.equal((await rows())[2].state, "2.0 KB/s");
  await click('[data-tx-pause="run"]');
  await waitUntil(async () => (await rows())[2].state === "已暂停", "the paused answer");
  assert.deepEqual((await rows())[2].buttons, ["继续传输", "取消"]);
  assert.equal(await text("#transfer-status-pill"), "传输已暂停 (1)");
  // resuming the failed one: its queued answer replaces the failed record
  await click('[data-tx-resume="old"]');
  await waitUntil(async () => (await rows())[1].state === "排队中", "the resumed record");
  assert.deepEqual(await argsOf("resume_transfer"), [{ id: "old" }]);
  await click('[data-tx-cancel="run"]');
  await waitUntil(async () => (await rows())[2].state === "已取消", "the cancelled answer");

  // a failure toasts once, with the file name; the same state again does not
  await emitTransfer(record("old", "failed", { error: "权限不足" }));
  await waitUntil(async () => (await toast())[0] === "传输失败 (old.bin)：权限不足", "the failure toast");
  await browser.run("document.getElementById('toast').textContent = ''");
  await emitTransfer(record("old", "failed", { error: "权限不足" }));
  assert.equal((await toast())[0], "");

  await click("#transfer-clear-btn");
  await waitUntil(async () => (await rows()).length === 1, "the cleared list");
  assert.equal((await rows())[0].name, "left.bin");
  assert.equal(await text("#transfer-status-pill"), "传输已暂停 (1)");
});

test("a burst of progress is drawn once, soon after; a change of status at once", async () => {
  await openPage({ answers: { list_transfers: [record("run", "running", { transferred_bytes: 0, speed_bps: 1 })] } });
  await click("#transfer-status-pill");
  const drawn = await browser.inPage(`
    const pill = document.getElementById('transfer-status-pill');
    const list = document.getElementById('transfer-list');
    const changes = { pill: 0, list: 0 };
    const watch = (element, key) => new MutationObserver((records) => { changes[key] += records.length; })
      .observe(element, { childList: true, characterData: true, subtree: true });
    watch(pill, "pill");
    watch(list, "list");
    const item = ${JSON.stringify(record("run", "running"))};
    for (let step = 1; step <= 20; step += 1) {
      window.__fakeShell.emit('transfer-event', { ...item, transferred_bytes: step * 100, speed_bps: step * 1024 });
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    const atOnce = { ...changes, text: pill.textContent };
    const until = performance.now() + 5000;
    while (pill.textContent === atOnce.text && performance.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const later = { ...changes, text: pill.textContent,
      state: list.querySelector('[data-transfer-id="run"] .transfer-state-pill').textContent };
    window.__fakeShell.emit('transfer-event', { ...item, status: 'completed', transferred_bytes: 2048 });
    return { atOnce, later, completed: pill.textContent };`);
  assert.deepEqual(drawn.atOnce, { pill: 0, list: 0, text: "传输 1 个任务 · 1 B/s" });
  // The last state, in one drawing of the pill, and the list with it.
  assert.equal(drawn.later.text, "传输 1 个任务 · 20.0 KB/s");
  assert.equal(drawn.later.pill, 1);
  assert.ok(drawn.later.list > 0);
  assert.equal(drawn.later.state, "20.0 KB/s");
  assert.equal(await text('[data-transfer-id="run"] .transfer-state-pill'), "已完成");
  assert.equal(drawn.completed, "传输队列 (1)");
});

test("an empty queue, and clearing that fails keeps the list", async () => {
  await openPage({ failures: { clear_finished_transfers: "传输列表锁" } });
  assert.equal(await text("#transfer-status-pill"), "传输队列");
  await click("#transfer-status-pill");
  assert.equal(await browser.run("return document.querySelector('#transfer-list .empty-drawer').innerHTML"),
    "暂无传输任务<br><small>支持大文件断点续传、SHA-256 校验与整个文件夹递归传输</small>");
  await emitTransfer(record("a", "completed"));
  await click("#transfer-clear-btn");
  await waitUntil(async () => (await argsOf("clear_finished_transfers")).length === 1, "the clear call");
  assert.equal(await browser.run("return document.querySelectorAll('#transfer-list .transfer-row').length"), 1);
});

test("three files where one exists: asked once, the choice queues all three, and the panel waits for their end", async () => {
  const files = ["/home/me/a.txt", "/home/me/b.txt", "/home/me/c.txt"];
  await openSshTab({
    inspect_transfer_conflicts: [{ file_name: "b.txt", source_size: 2048, target_size: 1024, part_bytes: 0,
      source_modified_at: null, target_modified_at: null }],
  }, ENQUEUE_PLAN, { open: files });
  await click("#upload-file");
  await waitUntil(() => isOpen("#conflict-dialog"), "the conflict dialog");
  assert.deepEqual(await argsOf("inspect_transfer_conflicts"), [{ sessionId: "sess-1", direction: "upload",
    pairs: [[files[0], "/srv/a.txt"], [files[1], "/srv/b.txt"], [files[2], "/srv/c.txt"]] }]);
  assert.deepEqual(await browser.run(`return {
    rows: [...document.querySelectorAll('#conflict-list .conflict-row')].map((row) => row.textContent),
    resume: document.getElementById('conflict-resume-btn').classList.contains('hidden'),
    buttons: [...document.querySelectorAll('#conflict-dialog [data-conflict-choice]:not(.hidden)')].map((b) => b.textContent) }`),
  { rows: ["b.txt源文件：2.0 KB目标文件：1.0 KB"], resume: true, buttons: ["覆盖目标", "自动重命名", "跳过冲突", "取消"] });
  await snap("conflict-dialog");
  await click('#conflict-dialog [data-conflict-choice="rename"]');
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 3, "three transfers queued");
  assert.deepEqual((await argsOf("enqueue_transfer")).map((args) => [args.localPath, args.remotePath, args.conflictPolicy, args.direction]),
    files.map((path) => [path, `/srv/${path.split("/").pop()}`, "rename", "upload"]));
  assert.equal(await isOpen("#conflict-dialog"), false);
  assert.equal(await text("#transfer-status-pill"), "传输 3 个任务 · 0 B/s");
  // the panel lists again once every upload has ended (the two completions
  // list once more between them, so the count is read after all three)
  const listings = (await argsOf("list_directory")).length;
  await emitTransfer(record("q1", "completed", { file_name: "a.txt" }));
  await emitTransfer(record("q2", "completed", { file_name: "b.txt" }));
  await emitTransfer(record("q3", "failed", { file_name: "c.txt", error: "远端路径无效" }));
  await waitUntil(async () => (await argsOf("list_directory")).length >= listings + 2, "the listings after the uploads");
  assert.equal(await text("#transfer-status-pill"), "传输队列 (1 个失败)");
});

test("a partial file offers resume; cancel, Escape and the close button queue nothing", async () => {
  await openSshTab({
    inspect_transfer_conflicts: [{ file_name: "big.iso", source_size: 4096, target_size: 0, part_bytes: 1024,
      source_modified_at: null, target_modified_at: null }],
  }, ENQUEUE_PLAN, { open: ["/home/me/big.iso"] });
  const ways = [
    ["cancel", () => click('#conflict-dialog [data-conflict-choice="cancel"]')],
    ["Escape", () => browser.type('#conflict-dialog [data-conflict-choice="skip"]', ESCAPE)],
    ["close button", () => click("#conflict-dialog .close-dialog")],
  ];
  for (const [way, dismiss] of ways) {
    await click("#upload-file");
    await waitUntil(() => isOpen("#conflict-dialog"), `the dialog before ${way}`);
    assert.equal(await text("#conflict-list .conflict-row"), "big.iso源文件：4.0 KB目标文件：仅断点分片已有断点分片 1.0 KB");
    assert.equal(await browser.run("return document.getElementById('conflict-resume-btn').classList.contains('hidden')"), false);
    await dismiss();
    await waitUntil(async () => !(await isOpen("#conflict-dialog")), `the dialog closed by ${way}`);
  }
  assert.deepEqual(await argsOf("enqueue_transfer"), []);
  await click("#upload-file");
  await waitUntil(() => isOpen("#conflict-dialog"), "the dialog again");
  await click("#conflict-resume-btn");
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 1, "the resumed upload");
  assert.equal((await argsOf("enqueue_transfer"))[0].conflictPolicy, "resume");
});

test("dropped paths: files in one batch, then each folder; folder toasts by count", async () => {
  await openSshTab({
    classify_local_paths: { files: ["/home/me/x.log"], dirs: ["/home/me/empty", "/home/me/full"] },
    inspect_transfer_conflicts: [],
  }, `{ ...${ENQUEUE_PLAN}, enqueue_directory_transfer: (args, n) => n === 1 ? []
      : [1, 2].map((k) => ({ id: 'd' + k, session_id: 'sess-1', direction: 'upload', local_path: args.localDir + '/f' + k,
        remote_path: args.remoteDir + '/f' + k, file_name: 'f' + k, total_bytes: 0, transferred_bytes: 0, speed_bps: 0,
        eta_seconds: null, status: 'queued', error: null, checksum_verified: null, checksum_detail: null, conflict_policy: 'rename' })) }`);
  const drop = (type) => browser.run(`const box = document.getElementById('files-panel').getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    window.__fakeShell.emit('drag-drop', { type: arguments[0], paths: ['/home/me/x.log', '/home/me/empty', '/home/me/full', '/gone'],
      position: { x: (box.left + box.width / 2) * ratio, y: (box.bottom - 10) * ratio } })`, type);
  await drop("enter");
  await drop("drop");
  // the folders follow once the batch of files has ended
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 1, "the file's upload");
  assert.deepEqual(await argsOf("enqueue_directory_transfer"), []);
  await emitTransfer(record("q1", "completed", { file_name: "x.log" }));
  await waitUntil(async () => (await argsOf("enqueue_directory_transfer")).length === 2, "both folders");
  assert.deepEqual(await argsOf("classify_local_paths"), [{ paths: ["/home/me/x.log", "/home/me/empty", "/home/me/full", "/gone"] }]);
  assert.deepEqual((await argsOf("enqueue_transfer")).map((args) => args.localPath), ["/home/me/x.log"]);
  assert.deepEqual(await argsOf("enqueue_directory_transfer"), ["/home/me/empty", "/home/me/full"].map((localDir) => ({
    sessionId: "sess-1", direction: "upload", localDir, remoteDir: "/srv", conflictPolicy: "rename" })));
  await waitUntil(async () => (await toast())[0] === "已将目录内 2 个文件加入传输队列", "the folder toast");
  assert.equal(await text("#transfer-status-pill"), "传输 2 个任务 · 0 B/s");
});

const local = (name, dir = false, size = 10) => ({ name, path: `/home/me/${name}`, is_dir: dir, size, modified_at: 1 });
const remote = (name, dir = false, size = 10) => ({ name, path: `/srv/${name}`, is_dir: dir, size, modified_at: 1,
  permissions: dir ? 0o40755 : 0o100644 });
const compared = (name, status, extra = {}) => ({ name, is_dir: false, local_path: `/home/me/${name}`,
  remote_path: `/srv/${name}`, local_size: 10, remote_size: 20, local_modified_at: 1, remote_modified_at: 2, status, ...extra });

test("the dual panes: both listings, moving up and into folders, single transfers and a refused server name", async () => {
  const hostile = '<b onmouseover="x">b</b>';
  await openSshTab({
    local_quick_paths: [["主目录", "/home/me"], ["/", "/"]],
    inspect_transfer_conflicts: [],
  }, `{ ...${ENQUEUE_PLAN},
    list_local_directory: (args) => [args.path === '' ? '/home/me' : args.path, args.path === '/' ? [] :
      [{ name: 'docs', path: '/home/me/docs', is_dir: true, size: 0, modified_at: 1 },
       { name: 'a.txt', path: '/home/me/a.txt', is_dir: false, size: 2048, modified_at: 1 }]],
    list_directory: (args) => args.path === '/srv' ? [
      { name: 'logs', path: '/srv/logs', is_dir: true, size: 0, modified_at: 1, permissions: 16877 },
      { name: 'r.txt', path: '/srv/r.txt', is_dir: false, size: 10, modified_at: 1, permissions: 33188 },
      { name: '${hostile}', path: '/srv/${hostile}', is_dir: false, size: 1, modified_at: 1, permissions: 33188 },
      { name: '..', path: '/srv/..', is_dir: false, size: 1, modified_at: 1, permissions: 33188 }] : [] }`);
  await click('[data-session-mode="dual"]');
  await waitUntil(async () => (await argsOf("list_local_directory")).length === 1 &&
    (await browser.run("return document.querySelectorAll('#dual-remote-list .dual-row').length")) === 4, "both panes");
  const panes = () => browser.run(`const rows = (id) => [...document.querySelectorAll(id + ' .dual-row')].map((row) =>
      [row.dataset.name, row.dataset.dir, row.querySelector('small').textContent, [...row.querySelectorAll('[title]')].map((b) => b.title).slice(1).join()]);
    return { local: rows('#dual-local-list'), remote: rows('#dual-remote-list'),
      localPath: document.getElementById('dual-local-path').value, remotePath: document.getElementById('dual-remote-path').value,
      quick: [...document.querySelectorAll('#dual-local-quick option')].map((o) => [o.value, o.textContent]),
      empty: [...document.querySelectorAll('#dual-files-view .empty-drawer')].map((e) => e.textContent) }`);
  assert.deepEqual(await panes(), {
    local: [["docs", "true", "目录", ""], ["a.txt", "false", "2.0 KB", "上传到右侧远端"]],
    remote: [["logs", "true", "目录", ""], ["r.txt", "false", "10 B", "下载到左侧本地"], [hostile, "false", "1 B", "下载到左侧本地"],
      ["..", "false", "1 B", "下载到左侧本地"]],
    localPath: "/home/me", remotePath: "/srv", quick: [["", "快捷路径…"], ["/home/me", "主目录"], ["/", "/"]], empty: [],
  });
  assert.equal(await browser.run("return !document.querySelector('#dual-remote-list b')"), true);
  await snap("dual-panes");

  await click('#dual-remote-list [data-dual-download="/srv/r.txt"]');
  await waitUntil(async () => (await toast())[0] === "已加入下载队列：r.txt", "the download toast");
  assert.deepEqual((await argsOf("enqueue_transfer"))[0], { sessionId: "sess-1", direction: "download",
    localPath: "/home/me/r.txt", remotePath: "/srv/r.txt", conflictPolicy: "overwrite" });
  await click('#dual-remote-list [data-dual-download="/srv/.."]');
  await waitUntil(async () => (await toast())[0] === "该名称不能作为本地文件名：..", "the refused name");
  assert.equal((await toast())[1], true);
  assert.equal((await argsOf("enqueue_transfer")).length, 1);

  // the upload button waits for the upload's end, then lists both sides again
  await click('#dual-local-list [data-dual-upload="/home/me/a.txt"]');
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 2, "the upload");
  assert.equal((await argsOf("list_local_directory")).length, 1);
  await emitTransfer(record("q2", "completed", { file_name: "a.txt" }));
  await waitUntil(async () => (await argsOf("list_local_directory")).length === 2, "the refresh after the upload");

  await click('#dual-local-list .dual-row[data-dir="true"]');
  await waitUntil(async () => (await argsOf("list_local_directory")).at(-1)?.path === "/home/me/docs", "into docs");
  await waitUntil(async () => (await panes()).localPath === "/home/me/docs", "the new local path");
  await click("#dual-local-up");
  await waitUntil(async () => (await argsOf("list_local_directory")).at(-1)?.path === "/home/me", "back up");
  await click('#dual-remote-list .dual-row[data-dir="true"]');
  await waitUntil(async () => (await panes()).remotePath === "/srv/logs", "into logs");
  assert.deepEqual((await panes()).empty, ["远端目录为空"]);
  await click("#dual-remote-up");
  await waitUntil(async () => (await panes()).remotePath === "/srv", "remote up");
  await browser.run("const select = document.getElementById('dual-local-quick'); select.value = '/'; select.dispatchEvent(new Event('change'))");
  await waitUntil(async () => (await panes()).localPath === "/", "the quick location");
  assert.deepEqual((await panes()).empty, ["本地目录为空"]);
  assert.equal(await browser.run("return document.getElementById('dual-local-quick').value"), "");
});

test("the comparison: filter, row and bulk synchronisation both ways, all in sync", async () => {
  const rows = [
    compared("same.txt", "same"),
    compared("l.txt", "only_local", { remote_path: null, remote_size: null, remote_modified_at: null }),
    compared("r.txt", "only_remote", { local_path: null, local_size: null, local_modified_at: null }),
    compared("size.txt", "size_diff"),
    compared("mixed", "size_diff", { is_dir: true }),
  ];
  await openSshTab({
    local_quick_paths: [], inspect_transfer_conflicts: [],
    list_local_directory: ["/home/me", [local("l.txt"), local("same.txt")]],
  }, `{ ...${ENQUEUE_PLAN}, compare_local_remote: (args, n) => n < 3 ? ${JSON.stringify(rows)}
      : ${JSON.stringify([compared("same.txt", "same")])} }`);
  await browser.run("window.confirm = (question) => { window.__asked = (window.__asked || []).concat(question); return true; }");
  await click('[data-session-mode="dual"]');
  await waitUntil(async () => (await argsOf("list_local_directory")).length === 1, "the panes");
  await waitUntil(async () => (await argsOf("list_directory")).length >= 2, "the remote pane");
  await click("#dual-compare-btn");
  await waitUntil(async () => (await toast())[0] === "差异对比完成 · 共 5 项", "the comparison toast");
  const diffRows = () => browser.run(`return [...document.querySelectorAll('#dual-diff-list .dual-diff-row')].map((row) => [
    [...row.querySelectorAll('.dual-cell')].map((cell) => cell.textContent).join('|'),
    row.querySelector('.diff-pill').className + ':' + row.querySelector('.diff-pill').textContent,
    [...row.querySelectorAll('.dual-sync-btns button')].map((b) => b.title).join()])`);
  assert.deepEqual(await diffRows(), [
    ["l.txt10 B|—", "diff-pill only-local:仅本地", "上传到远端"],
    ["—|r.txt20 B", "diff-pill only-remote:仅远端", "下载到本地"],
    ["size.txt10 B|size.txt20 B", "diff-pill diff-warn:大小不同", "上传到远端,下载到本地"],
    ["mixed|mixed", "diff-pill diff-warn:大小不同", ""],
  ]);
  assert.equal(await browser.run("return document.getElementById('dual-panes-grid').classList.contains('hidden')"), true);
  await snap("dual-compare");
  await click("#dual-only-diff");
  assert.equal((await diffRows())[0][1], "diff-pill same:一致");
  await click("#dual-only-diff");
  assert.equal((await diffRows()).length, 4);

  // one row up: uploaded, then compared again without a toast
  await click('[data-sync-up="l.txt"]');
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 1, "the row upload");
  await emitTransfer(record("q1", "completed"));
  await waitUntil(async () => (await argsOf("compare_local_remote")).length === 2, "the second comparison");
  // bulk down: one download each for the remote-only and the size-differing file
  await click("#dual-sync-down-missing");
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 3, "the bulk downloads");
  assert.deepEqual((await argsOf("enqueue_transfer")).slice(1).map((args) => [args.direction, args.remotePath, args.localPath]),
    [["download", "/srv/r.txt", "/home/me/r.txt"], ["download", "/srv/size.txt", "/home/me/size.txt"]]);
  assert.equal(await browser.run("return document.getElementById('dual-diff-view').classList.contains('hidden')"), false);
  // bulk up: one conflict question for both, then the panes again
  await click("#dual-sync-up-missing");
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 5, "the bulk uploads");
  assert.deepEqual(await browser.run("return window.__asked"), [
    "确认将 2 个远端新增/差异文件下载同步到本地 /home/me？", "确认将 2 个本地新增/差异文件上传同步到远端 /srv？"]);
  assert.equal((await argsOf("inspect_transfer_conflicts")).at(-1).pairs.length, 2);
  await emitTransfer(record("q4", "completed"));
  await emitTransfer(record("q5", "completed"));
  await waitUntil(() => browser.run("return !document.getElementById('dual-panes-grid').classList.contains('hidden')"), "back to the panes");

  // everything the same: the filter leaves the in-sync line, both bulk actions have nothing to do
  await click("#dual-compare-btn");
  await waitUntil(async () => (await text("#dual-diff-list")) === "两边目录完全一致" &&
    (await argsOf("compare_local_remote")).length === 3, "the in-sync comparison");
  await click("#dual-sync-up-missing");
  assert.equal((await toast())[0], "没有需要上传同步的文件");
  await click("#dual-sync-down-missing");
  assert.equal((await toast())[0], "没有需要下载同步的文件");
  assert.equal((await browser.run("return window.__asked")).length, 2);
  await click("#dual-exit-diff-btn");
  assert.equal(await browser.run("return document.getElementById('dual-diff-view').classList.contains('hidden')"), true);
});
