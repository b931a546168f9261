// The files panel and the dual-pane view with large folders in a real web
// view against the scripted stand-in shell: only the rows in view are in the
// document, while scrolling, clicks, the menu and the keyboard reach every
// row; a burst of finished transfers lists the folder once; the panel's
// column heads follow the language in every tab. With
// VELKANTER_SCREENSHOT_DIR set the tests leave screenshots there.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { pageHelpers } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const helpers = pageHelpers(suite);
const { openSshTab } = helpers;

const argsOf = (name) => browser.run(
  "return window.__fakeShell.calls.filter((c) => c.name === arguments[0]).map((c) => c.args)", name);
const click = (selector) => browser.run("document.querySelector(arguments[0]).click()", selector);
const frames = (count = 2) => browser.inPage(`for (let i = 0; i < ${count}; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve));`);
async function snap(name) {
  await frames();
  await helpers.snap(name);
}

// A folder of `count` entries under `dir`: every 500th a folder, the rest
// files whose size is their number.
const FOLDER = `(dir, count) => Array.from({ length: count }, (_, i) => i % 500 === 0
  ? { name: 'dir-' + i, path: dir + '/dir-' + i, is_dir: true, size: 0, modified_at: 1, permissions: 16877 }
  : { name: 'file-' + i + '.txt', path: dir + '/file-' + i + '.txt', is_dir: false, size: i, modified_at: 1, permissions: 33188 })`;

const PANEL_LIST = ".file-container:not(.hidden) .file-list";

// The rows a list shows, top to bottom, as the user sees them: the name of
// the row under each point down the list's middle, one a row height apart.
const ROWS_SEEN = `
  const [selector, rowHeight] = arguments;
  const list = document.querySelector(selector);
  const box = list.getBoundingClientRect();
  const names = [];
  for (let y = box.top + 20; y < box.bottom - 4; y += rowHeight) {
    const row = document.elementFromPoint(box.left + box.width / 2, y)?.closest('[data-name]');
    names.push(row ? row.dataset.name : null);
  }
  return { names, drawn: list.querySelectorAll('[data-name]').length };`;

async function listInPanel(path) {
  await browser.run(`const input = document.getElementById('remote-path'); input.value = arguments[0];
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`, path);
}

// The settings dialog's language choice, as the user makes it.
const chooseEnglish = () => browser.run(`document.getElementById('open-settings').click();
  const select = document.getElementById('setting-language');
  select.parentElement.querySelector('.ui-select-trigger').click();
  document.querySelector('.ui-select-menu .ui-select-option[data-value="en"]').click();
  document.querySelector('#settings-form button[type=submit]').click();`);

async function scrollTo(selector, top) {
  await browser.run("document.querySelector(arguments[0]).scrollTop = arguments[1]", selector, top);
  await frames();
}

test("a folder of 10,000 entries: the rows in view are drawn, and scrolling, clicks, the menu and Tab reach any row", async () => {
  await openSshTab({}, `{ list_directory: (args) => (${FOLDER})(args.path, args.path === '/big' ? 10000 : 3) }`);
  await listInPanel("/big");
  await waitUntil(async () => (await browser.run(ROWS_SEEN, PANEL_LIST, 38)).names[0] === "dir-0", "the first rows");
  const top = await browser.run(ROWS_SEEN, PANEL_LIST, 38);
  assert.deepEqual(top.names.slice(0, 4), ["dir-0", "file-1.txt", "file-2.txt", "file-3.txt"]);
  assert.ok(top.names.every((name, i) => name === (i === 0 ? "dir-0" : `file-${i}.txt`)), JSON.stringify(top.names));
  assert.ok(top.drawn < 100, `${top.drawn} rows in the document`);
  assert.deepEqual(await browser.run(`const row = document.querySelector(arguments[0] + ' .file-row[data-name="file-2.txt"]');
    return [row.querySelector('.file-label').textContent, row.querySelector('.file-size').textContent, row.dataset.path]`, PANEL_LIST),
  ["file-2.txt", "2 B", "/big/file-2.txt"]);
  await snap("files-large-top");

  // the middle: the rows from 5,000 on, a folder first
  await scrollTo(PANEL_LIST, 5000 * 38);
  const middle = await browser.run(ROWS_SEEN, PANEL_LIST, 38);
  assert.deepEqual(middle.names.slice(0, 3), ["dir-5000", "file-5001.txt", "file-5002.txt"]);
  assert.ok(middle.drawn < 100, `${middle.drawn} rows in the document`);
  await snap("files-large-middle");

  // the menu of a row there is a file's menu for that file
  await browser.run(`const row = document.querySelector(arguments[0] + ' .file-row[data-name="file-5001.txt"]');
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));`, PANEL_LIST);
  assert.deepEqual(await browser.run("return [...document.querySelectorAll('#file-context-menu [data-action]')].map((b) => b.dataset.action)"),
    ["view", "edit", "download", "rename", "chmod", "copy-path", "delete"]);
  await browser.run("document.querySelector('#file-context-menu [data-action=\"copy-path\"]').click()");
  assert.equal(await browser.run("return document.getElementById('toast').textContent"), "已复制路径：/big/file-5001.txt");

  // Tab from the last drawn row goes on to the rows after it, in order
  const walked = await browser.inPage(`
    const list = document.querySelector(args[0]);
    const buttons = () => [...list.querySelectorAll('.file-name')];
    const last = buttons().at(-1);
    last.focus();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const order = [...list.querySelectorAll('.file-row')].map((row) => Number(row.dataset.name.replace(/\\D/g, '')));
    return { from: last.dataset.path, order, next: buttons()[buttons().indexOf(last) + 1]?.dataset.path ?? null };`, PANEL_LIST);
  assert.deepEqual(walked.order, [...walked.order].sort((a, b) => a - b), "the rows are in the list's order");
  const index = Number(walked.from.replace(/\D/g, ""));
  assert.equal(walked.next, `/big/file-${index + 1}.txt`);
  await browser.type(`${PANEL_LIST} .file-name[data-path="${walked.from}"]`, "\uE004");
  assert.equal(await browser.run("return document.activeElement.dataset.path"), `/big/file-${index + 1}.txt`);
  // the focused row stays while it is scrolled out of view
  await scrollTo(PANEL_LIST, 0);
  assert.equal(await browser.run("return document.activeElement.isConnected && document.activeElement.dataset.path"),
    `/big/file-${index + 1}.txt`);

  // the end: the last row shows whole at the bottom
  await scrollTo(PANEL_LIST, 10000 * 38);
  const end = await browser.run(`const list = document.querySelector(arguments[0]);
    const row = list.querySelector('.file-row[data-name="file-9999.txt"]');
    const box = list.getBoundingClientRect();
    const own = row && row.getBoundingClientRect();
    return { inside: !!own && own.top >= box.top && own.bottom <= box.bottom + 0.5, below: box.bottom - (own ? own.bottom : 0) }`, PANEL_LIST);
  assert.ok(end.inside && end.below < 38, JSON.stringify(end));
  await snap("files-large-end");

  // a click on a folder far down opens it
  await scrollTo(PANEL_LIST, 9500 * 38);
  await click(`${PANEL_LIST} .file-name.directory[data-path="/big/dir-9500"]`);
  await waitUntil(async () => (await argsOf("list_directory")).at(-1)?.path === "/big/dir-9500", "the folder's listing");
  await waitUntil(async () => JSON.stringify((await browser.run(ROWS_SEEN, PANEL_LIST, 38)).names.slice(0, 3)) ===
    JSON.stringify(["dir-0", "file-1.txt", "file-2.txt"]), "the small folder's rows");
  assert.equal(await browser.run("return document.querySelector(arguments[0] + ' .file-row[data-name=\"file-9999.txt\"]')", PANEL_LIST), null);
});

test("listing a folder again keeps the rows whose entries are unchanged; a changed entry, another folder or another language builds them anew", async () => {
  // the second listing of /big gives file-3.txt a new size
  await openSshTab({}, `{ list_directory: (args, n) => (${FOLDER})(args.path, args.path === '/srv' ? 3 : 10000)
    .map((entry) => n > 2 && entry.name === 'file-3.txt' ? { ...entry, size: 4096 } : entry) }`);
  const listed = async (path) => {
    const count = (await argsOf("list_directory")).length;
    await listInPanel(path);
    await waitUntil(async () => (await argsOf("list_directory")).length > count &&
      await browser.run("return document.getElementById('global-status').textContent !== '正在读取远程目录…'"), `the listing of ${path}`);
    await frames();
  };
  // every drawn row gets a mark; answers the names of the rows that kept it
  const MARK = `for (const row of document.querySelectorAll(arguments[0] + ' .file-row')) row.__mark = true;`;
  const kept = () => browser.run(`return [...document.querySelectorAll(arguments[0] + ' .file-row')]
    .filter((row) => row.__mark).map((row) => row.dataset.name)`, PANEL_LIST);
  const sizeOf = (name) => browser.run(`return document.querySelector(arguments[0] + ' .file-row[data-name="' + arguments[1] + '"] .file-size').textContent`,
    PANEL_LIST, name);

  await listed("/big");
  await browser.run(MARK, PANEL_LIST);
  const drawn = await kept();
  assert.ok(drawn.includes("file-3.txt") && drawn.includes("file-4.txt"), JSON.stringify(drawn));
  await listed("/big");
  assert.deepEqual(await kept(), drawn.filter((name) => name !== "file-3.txt"));
  assert.equal(await sizeOf("file-3.txt"), "4.0 KB");

  await browser.run(MARK, PANEL_LIST);
  await listed("/other");
  assert.deepEqual(await kept(), []);
  assert.equal(await sizeOf("dir-0"), "目录");

  await browser.run(MARK, PANEL_LIST);
  await chooseEnglish();
  await waitUntil(async () => (await sizeOf("dir-0")) === "Folder", "the rows in English");
  assert.deepEqual(await kept(), []);
});

test("the dual view keeps the rows of the pane whose folder did not change", async () => {
  await openSshTab({ local_quick_paths: [] }, `{
    list_local_directory: (args) => ['/home/me', (${FOLDER})('/home/me', 10000)],
    list_directory: (args) => (${FOLDER})(args.path, 10000) }`);
  await click('[data-session-mode="dual"]');
  await waitUntil(async () => (await browser.run(ROWS_SEEN, "#dual-remote-list", 34)).names[0] === "dir-0" &&
    (await browser.run(ROWS_SEEN, "#dual-local-list", 34)).names[0] === "dir-0", "both panes");
  await browser.run("for (const row of document.querySelectorAll('.dual-row')) row.__mark = true;");
  await browser.run(`const field = document.getElementById('dual-remote-path'); field.value = '/other';
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  await waitUntil(() => browser.run("return !!document.querySelector('#dual-remote-list .dual-row[data-remote-path^=\"/other/\"]')"),
    "the other remote folder");
  const marked = (side) => browser.run(`const rows = [...document.querySelectorAll('#dual-' + arguments[0] + '-list .dual-row')];
    return { rows: rows.length, marked: rows.filter((row) => row.__mark).length }`, side);
  const local = await marked("local");
  assert.ok(local.rows > 10 && local.marked === local.rows, JSON.stringify(local));
  assert.equal((await marked("remote")).marked, 0);
});

test("a burst of finished transfers lists the folder once", async () => {
  await openSshTab();
  await waitUntil(() => browser.run("return document.getElementById('global-status').textContent !== '正在读取远程目录…'"), "the first listing");
  const before = (await argsOf("list_directory")).length;
  await browser.run(`for (let i = 0; i < 20; i += 1) window.__fakeShell.emit('transfer-event', {
    id: 't' + i, session_id: 'sess-1', direction: 'upload', local_path: '/home/me/' + i, remote_path: '/srv/' + i,
    file_name: String(i), total_bytes: 1, transferred_bytes: 1, speed_bps: 0, eta_seconds: null, status: 'completed',
    error: null, checksum_verified: null, checksum_detail: null, conflict_policy: 'overwrite' });`);
  await waitUntil(async () => (await argsOf("list_directory")).length > before, "the listing after the transfers");
  await sleep(600);
  const after = await argsOf("list_directory");
  assert.equal(after.length, before + 1);
  assert.deepEqual(after.at(-1), { sessionId: "sess-1", path: "/srv" });
});

test("the dual panes and the comparison with 10,000 entries draw the rows in view; the buttons of rows far down act on them", async () => {
  await openSshTab({ local_quick_paths: [], inspect_transfer_conflicts: [] }, `{
    list_local_directory: (args) => ['/home/me', (${FOLDER})('/home/me', 10000)],
    list_directory: (args) => (${FOLDER})(args.path, 10000),
    compare_local_remote: () => (${FOLDER})('', 10000).map((entry) => ({ name: entry.name, is_dir: entry.is_dir,
      local_path: '/home/me/' + entry.name, remote_path: '/srv/' + entry.name, local_size: entry.size, remote_size: entry.size + 1,
      local_modified_at: 1, remote_modified_at: 1, status: entry.is_dir ? 'same' : 'size_diff' })),
    enqueue_transfer: (args) => ({ id: 'q1', session_id: args.sessionId, direction: args.direction, local_path: args.localPath,
      remote_path: args.remotePath, file_name: args.localPath.split('/').pop(), total_bytes: 0, transferred_bytes: 0,
      speed_bps: 0, eta_seconds: null, status: 'queued', error: null, checksum_verified: null, checksum_detail: null,
      conflict_policy: args.conflictPolicy }) }`);
  await click('[data-session-mode="dual"]');
  await waitUntil(async () => (await browser.run(ROWS_SEEN, "#dual-remote-list", 34)).names[0] === "dir-0" &&
    (await browser.run(ROWS_SEEN, "#dual-local-list", 34)).names[0] === "dir-0", "both panes");
  for (const side of ["local", "remote"]) {
    const seen = await browser.run(ROWS_SEEN, `#dual-${side}-list`, 34);
    assert.deepEqual(seen.names.slice(0, 3), ["dir-0", "file-1.txt", "file-2.txt"], side);
    assert.ok(seen.drawn < 100, `${side}: ${seen.drawn} rows in the document`);
  }
  await snap("dual-large-top");
  await scrollTo("#dual-local-list", 10000 * 34);
  await scrollTo("#dual-remote-list", 7777 * 34);
  assert.equal((await browser.run(ROWS_SEEN, "#dual-remote-list", 34)).names[0], "file-7777.txt");
  await snap("dual-large-scrolled");
  await click('#dual-local-list [data-dual-upload="/home/me/file-9999.txt"]');
  await waitUntil(async () => (await argsOf("enqueue_transfer")).length === 1, "the upload of the last file");
  assert.deepEqual((await argsOf("enqueue_transfer"))[0], { sessionId: "sess-1", direction: "upload",
    localPath: "/home/me/file-9999.txt", remotePath: "/srv/file-9999.txt", conflictPolicy: "overwrite" });

  await click("#dual-compare-btn");
  await waitUntil(() => browser.run("return !!document.querySelector('#dual-diff-list .dual-diff-row')"), "the comparison");
  // the folders are the same on both sides and hidden by the filter, so the
  // 9,000th row shown is the 9,000th file: entry 9,019
  await scrollTo("#dual-diff-list", 9000 * 43);
  const compared = await browser.run(`const list = document.getElementById('dual-diff-list');
    const box = list.getBoundingClientRect();
    const row = document.elementFromPoint(box.left + 40, box.top + 20).closest('.dual-diff-row');
    return { first: row.querySelector('.dual-name').textContent, drawn: list.querySelectorAll('.dual-diff-row').length,
      total: list.scrollHeight }`);
  assert.equal(compared.first, "file-9019.txt");
  assert.ok(compared.drawn < 100 && compared.total >= 9980 * 43, JSON.stringify(compared));
  await snap("dual-large-compare");
});

test("the panel's column heads follow the language in every open tab", async () => {
  await openSshTab({}, "{ connect_saved: (args, n) => 'sess-' + n }");
  await click('[data-profile="p1"] .connection-open');
  await waitUntil(() => browser.run("return document.querySelectorAll('#tabbar .session-tab').length === 2"), "the second tab");
  const heads = () => browser.run("return [...document.querySelectorAll('.file-container .file-labels')].map((head) => head.textContent)");
  assert.deepEqual(await heads(), ["名称大小", "名称大小"]);
  await chooseEnglish();
  assert.equal(await browser.run("return document.documentElement.lang"), "en");
  assert.deepEqual(await heads(), ["NameSize", "NameSize"]);
});
