// The dual-pane view and the transfer queue against a real sshd on
// loopback, as a new user works them: two folders side by side, their
// comparison, three files synchronised up where one already exists (asked
// once), the queue with its progress, two large downloads slowed down on the
// way so that one can be paused and resumed and the other cancelled, the
// checksum verdict of finished transfers, and the remote files synchronised
// down.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { reportRetry } from "../harness/webdriver.mjs";
import { startSession, waitFor } from "../harness/driver.mjs";
import { sshdMissing, startSshd, trustedKeyProfile } from "../harness/sshd.mjs";
import { startKeyring } from "../harness/session_fixtures.mjs";
import { digest, endAll, pageScripts } from "../harness/window_tests.mjs";
import { startThrottleProxy } from "./throttle_proxy.mjs";

const missing = sshdMissing();
const BIG = 64 << 20;
let sshd;
let proxy;
let session;
let work;
let keyring;
let localDir;
let remoteDir;

// Big files of a pattern that differs from block to block, so that a chunk
// written to the wrong place changes the digest.
function bigFile(path, seed) {
  const block = Buffer.alloc(1 << 20);
  const out = Buffer.alloc(BIG);
  for (let offset = 0; offset < BIG; offset += block.length) {
    block.fill(`${seed}:${offset};`);
    block.copy(out, offset);
  }
  writeFileSync(path, out);
}

before(async () => {
  if (missing) return;
  keyring = await startKeyring();
  sshd = await startSshd();
  proxy = await startThrottleProxy(sshd.port);
  session = await startSession();
  work = mkdtempSync(join(tmpdir(), "velkanter-e2e-transfers-"));
  localDir = join(work, "local");
  remoteDir = join(work, "remote");
  mkdirSync(localDir);
  mkdirSync(remoteDir);
  writeFileSync(join(localDir, "a.txt"), "alpha\n");
  writeFileSync(join(localDir, "b.txt"), "bravo, the newer and longer one\n");
  writeFileSync(join(localDir, "c.txt"), "charlie\n");
  writeFileSync(join(remoteDir, "b.txt"), "old\n");
  writeFileSync(join(remoteDir, "r.txt"), "only on the server\n");
  bigFile(join(remoteDir, "big1.iso"), "one");
  bigFile(join(remoteDir, "big2.iso"), "two");
});

after(() => endAll({ session, proxy, sshd, keyring, work }));

const { run, textOf } = pageScripts(() => session);
const paneNames = (list) => run(`return [...document.querySelectorAll('${list} .dual-row')].map((row) => row.dataset.name)`);

async function screenshot(name) {
  const dir = process.env.VELKANTER_SCREENSHOT_DIR;
  if (!dir) return;
  await session.executeAsync("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));");
  const png = await session.screenshot();
  writeFileSync(join(dir, `${name}.png`), Buffer.from(png, "base64"));
}

async function typePath(selector, path) {
  await run("document.querySelector(arguments[0]).value = ''; return true", [selector]);
  await session.sendKeys(selector, `${path}\uE007`);
}

// A button whose press opens the web view's confirmation box: pressed after
// the script has answered, then the box is answered yes; its question is
// returned.
async function pressAndConfirm(selector) {
  await run("const button = document.querySelector(arguments[0]); setTimeout(() => button.click(), 0); return true", [selector]);
  let question;
  await waitFor(async () => {
    try {
      question = await session.command("GET", "/alert/text");
      return true;
    } catch {
      return false;
    }
  }, "the confirmation");
  await session.command("POST", "/alert/accept", {});
  return question;
}

// The queue dialog's rows by file name: state, classes, checksum, the bar's width.
const queueRows = () => run(`const rows = {};
  for (const row of document.querySelectorAll('#transfer-list .transfer-row')) {
    rows[row.querySelector('.transfer-title strong').textContent + ' ' + row.querySelector('.transfer-dir').textContent] = {
      id: row.dataset.transferId, cls: row.className, state: row.querySelector('.transfer-state-pill').textContent,
      checksum: row.querySelector('.transfer-checksum') ? row.querySelector('.transfer-checksum').textContent : null,
      bar: Number.parseFloat(row.querySelector('.transfer-progress-bar').style.width) };
  }
  return rows;`);

// The pill's press now and then comes through as a press and a release with
// no click when a confirmation box was answered just before (seen only under
// load, with the pill's text changing under the pointer): one more press,
// printed as a retry.
async function openQueue() {
  const isOpen = () => run("return document.getElementById('transfer-dialog').open");
  if (await isOpen()) return;
  await session.clickOn("#transfer-status-pill");
  const opened = await waitFor(isOpen, "the queue dialog", 10000).then(() => true, () => false);
  if (opened || await isOpen()) return;
  reportRetry("input: click on #transfer-status-pill", "the press opened no queue dialog; pressing again");
  await session.clickOn("#transfer-status-pill");
  await waitFor(isOpen, "the queue dialog").catch(async (error) => {
    throw new Error(`${error.message} ${JSON.stringify(await run(`return { errors: window.__errors,
      dialogs: [...document.querySelectorAll('dialog')].filter((d) => d.open).map((d) => d.id),
      pill: document.getElementById('transfer-status-pill').textContent, events: window.__pillEvents, toast: document.getElementById('toast').textContent }`))}`);
  });
}

async function closeQueue() {
  await session.clickOn("#transfer-dialog .close-dialog");
  await waitFor(async () => !(await run("return document.getElementById('transfer-dialog').open")), "the queue closed");
}

async function compare(count) {
  await session.clickOn("#dual-compare-btn");
  await session.toastShown(`差异对比完成 · 共 ${count} 项`);
  return run(`const rows = {};
    for (const row of document.querySelectorAll('#dual-diff-list .dual-diff-row')) {
      const name = [...row.querySelectorAll('.dual-name')].map((cell) => cell.textContent).find((text) => text !== '—');
      rows[name] = row.querySelector('.diff-pill').textContent;
    }
    return rows;`);
}

test("two folders compared and synchronised both ways through the queue", { skip: missing }, async () => {
  const profile = await trustedKeyProfile(session, { ...sshd, port: proxy.port }, "transfers");
  await run(`window.__errors = [];
    addEventListener('error', (event) => window.__errors.push(String(event.message)));
    window.__pillEvents = [];
    for (const name of ['mousedown', 'mouseup', 'click']) document.addEventListener(name, (event) => window.__pillEvents.push(name + ':' + (event.target.id || event.target.className || event.target.nodeName) + '@' + event.clientX + ',' + event.clientY), true);
    addEventListener('unhandledrejection', (event) => window.__errors.push(String(event.reason && event.reason.stack || event.reason)));
    document.querySelector('[data-profile="${profile.id}"] .connection-open').click(); return true`);
  await session.recordToasts();
  await waitFor(async () => (await textOf("#session-status-badge")) === "已连接", "the connected tab");
  await waitFor(async () => (await run("return document.getElementById('remote-path').value")) === "/root", "the login directory");

  // the dual panes open on the home directory and the login directory
  await session.clickOn('[data-session-mode="dual"]');
  await waitFor(async () => (await run("return document.getElementById('dual-remote-path').value")) === "/root", "the remote pane");
  assert.equal(await run("return document.getElementById('dual-local-path').value"), process.env.HOME || "/root");
  await typePath("#dual-local-path", localDir);
  await waitFor(async () => JSON.stringify(await paneNames("#dual-local-list")) === '["a.txt","b.txt","c.txt"]', "the local folder");
  await typePath("#dual-remote-path", remoteDir);
  await waitFor(async () => (await paneNames("#dual-remote-list")).length === 4, "the remote folder");
  assert.deepEqual(await paneNames("#dual-remote-list"), ["b.txt", "big1.iso", "big2.iso", "r.txt"]);
  await screenshot("xferviews-dual-panes");

  const first = await compare(6);
  assert.deepEqual(Object.keys(first).sort(), ["a.txt", "b.txt", "big1.iso", "big2.iso", "c.txt", "r.txt"]);
  assert.equal(first["a.txt"], "仅本地");
  assert.equal(first["r.txt"], "仅远端");
  assert.ok(["本地较新", "大小不同"].includes(first["b.txt"]), first["b.txt"]);
  await screenshot("xferviews-dual-compare");

  // three files up; b.txt is in the way, and the question comes once
  await run(`window.__conflictQuestions = 0;
    document.getElementById('conflict-dialog').addEventListener('close', () => { window.__conflictQuestions += 1; });
    return true`);
  assert.equal(await pressAndConfirm("#dual-sync-up-missing"), `确认将 3 个本地新增/差异文件上传同步到远端 ${remoteDir}？`);
  await waitFor(() => run("return document.getElementById('conflict-dialog').open"), "the conflict question");
  assert.deepEqual(await run("return [...document.querySelectorAll('#conflict-list .conflict-row strong')].map((e) => e.textContent)"), ["b.txt"]);
  assert.equal(await textOf("#conflict-list .conflict-meta"), "源文件：32 B目标文件：4 B");
  await screenshot("xferviews-conflict-dialog");
  await session.clickOn('#conflict-dialog [data-conflict-choice="overwrite"]');
  for (const name of ["a.txt", "b.txt", "c.txt"]) {
    await waitFor(() => existsSync(join(remoteDir, name)) && digest(join(remoteDir, name)) === digest(join(localDir, name)), `${name} on the server`);
  }
  // the view lists both sides again once all three have ended
  await waitFor(() => run("return !document.getElementById('dual-panes-grid').classList.contains('hidden')"), "the panes again");
  assert.equal(await run("return window.__conflictQuestions"), 1);
  await openQueue();
  const uploaded = await queueRows();
  for (const name of ["a.txt", "b.txt", "c.txt"]) {
    const row = uploaded[`${name} ↑ 上传`];
    assert.equal(row.state, "已完成", name);
    assert.match(row.checksum, /^SHA-256 校验通过 /, name);
    assert.equal(row.bar, 100, name);
  }
  await closeQueue();

  // down: the remote files, slowed on the way so that they are still running
  const second = await compare(6);
  // the uploaded three now match and are filtered out
  assert.deepEqual(second, { "big1.iso": "仅远端", "big2.iso": "仅远端", "r.txt": "仅远端" });
  proxy.limit(2 << 20);
  assert.equal(await pressAndConfirm("#dual-sync-down-missing"), `确认将 3 个远端新增/差异文件下载同步到本地 ${localDir}？`);
  await session.toastShown("已加入下载队列：r.txt");
  await openQueue();
  const running = await waitFor(async () => {
    const rows = await queueRows();
    const both = ["big1.iso ↓ 下载", "big2.iso ↓ 下载"].map((key) => rows[key]);
    return both.every((row) => row && row.cls.includes("is-running") && row.bar > 0) ? both : null;
  }, "both large downloads under way", 30000);
  await session.clickOn(`[data-tx-pause="${running[0].id}"]`);
  await session.clickOn(`[data-tx-cancel="${running[1].id}"]`);
  await waitFor(async () => {
    const rows = await queueRows();
    return rows["big1.iso ↓ 下载"].state === "已暂停" && rows["big2.iso ↓ 下载"].state === "已取消";
  }, "one paused, one cancelled", 30000);
  const paused = (await queueRows())["big1.iso ↓ 下载"];
  assert.ok(paused.bar > 0 && paused.bar < 100, `paused at ${paused.bar}%`);
  await waitFor(async () => (await queueRows())["r.txt ↓ 下载"].state === "已完成", "r.txt down", 30000);
  assert.equal(await textOf("#transfer-status-pill"), "传输已暂停 (1)");
  await screenshot("xferviews-queue-paused");

  // resumed at full speed: the file ends whole and verified
  proxy.unlimited();
  await session.clickOn(`[data-tx-resume="${paused.id}"]`);
  await waitFor(async () => (await queueRows())["big1.iso ↓ 下载"].state === "已完成", "the resumed download", 60000);
  const done = await queueRows();
  assert.match(done["big1.iso ↓ 下载"].checksum, /^SHA-256 校验通过 /);
  assert.equal(digest(join(localDir, "big1.iso")), digest(join(remoteDir, "big1.iso")));
  assert.equal(readFileSync(join(localDir, "r.txt"), "utf8"), "only on the server\n");
  assert.equal(existsSync(join(localDir, "big2.iso")), false);
  await screenshot("xferviews-queue-done");

  // clearing keeps nothing that has ended
  await session.clickOn("#transfer-clear-btn");
  await waitFor(async () => Object.keys(await queueRows()).length === 0, "the cleared queue");
  assert.equal(await textOf("#transfer-status-pill"), "传输队列");
  await closeQueue();
});
