// Port forwards from the page, as a new user would: on an SSH tab's
// operations view, a local forward to a loopback web server fetched with
// curl, its counters, stop and start, a SOCKS5 forward used by curl, and
// deleting both. With VELKANTER_SCREENSHOT_DIR set (and ImageMagick's
// import at hand), the display with the view's two rules is saved there as
// forwards-view.png.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import { createServer, connect } from "node:net";
import { join } from "node:path";
import { freePort, startSession, waitFor } from "../harness/driver.mjs";
import { answerOf, sshdMissing, startSshd, trustedKeyProfile } from "../harness/sshd.mjs";
import { startKeyring } from "../harness/session_fixtures.mjs";
import { pageScripts } from "../harness/window_tests.mjs";

const missing = sshdMissing() || (spawnSync("curl", ["--version"]).error ? "needs curl" : false);
let sshd;
let session;
let web;
// A keyring of the test's own: connect asks it for a saved passphrase, and
// without one the session bus would start a keyring of its own that the
// later test files then meet.
let keyring;

before(async () => {
  if (missing) return;
  web = createServer((socket) => {
    socket.once("data", () => {
      const body = "page through the forward";
      socket.end(`HTTP/1.0 200 OK\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
    });
  });
  await new Promise((resolve) => web.listen(0, "127.0.0.1", resolve));
  keyring = await startKeyring();
  sshd = await startSshd();
  session = await startSession();
});

after(async () => {
  if (session) await session.close();
  if (sshd) await sshd.close();
  if (web) web.close();
  if (keyring) await keyring.stop();
});

const { run, textOf } = pageScripts(() => session);
const rows = () => run(`return [...document.querySelectorAll('#ops-fwd-list .ops-table-row')].map((row) =>
  [...row.children].map((cell) => cell.textContent))`);
const toastSays = (text) => session.toastShown(text);

const answer = (name, args) => answerOf(session, name, args);

// Asynchronous: the web server answering it runs in this process.
const curl = (...args) => new Promise((resolve) => {
  execFile("curl", ["-sS", "--max-time", "10", ...args], { encoding: "utf8" },
    (error, stdout) => resolve(error ? null : stdout));
});

async function openTab() {
  const profile = await trustedKeyProfile(session, sshd, "fixture");
  await session.clickOn(`[data-profile="${profile.id}"] .connection-open`);
  await waitFor(async () => (await textOf("#session-status-badge")) === "已连接", "the connected tab");
  await session.recordToasts();
}

async function showForwards() {
  await session.clickOn('[data-ops-tab="forwards"]');
  await waitFor(() => run("return !document.getElementById('ops-forwards-panel').classList.contains('hidden')"),
    "the forwards panel");
}

async function fill(selector, text) {
  await run("document.querySelector(arguments[0]).value = ''; return true", [selector]);
  await session.sendKeys(selector, text);
}

test("forwards view: a local forward with its counters, stop and start, a SOCKS5 forward, delete both",
  { skip: missing }, async () => {
    await openTab();
    await session.clickOn('[data-session-mode="ops"]');
    await showForwards();
    await waitFor(async () => (await textOf("#ops-fwd-list")).includes("暂无端口转发规则"), "the empty list");

    const localPort = await freePort();
    const webPort = web.address().port;
    await fill("#fwd-bind-port", String(localPort));
    await fill("#fwd-target-port", String(webPort));
    await session.clickOn('#fwd-form button[type="submit"]');
    await toastSays("已添加端口转发规则");
    await waitFor(async () => (await rows()).length === 1, "the new row");
    const [kind, route, traffic] = (await rows())[0];
    assert.equal(kind, "本地 (-L)");
    assert.equal(route, `127.0.0.1:${localPort} → 127.0.0.1:${webPort}`);
    assert.equal(traffic, "连接 0 · ↑0 B ↓0 B");

    assert.equal(await curl(`http://127.0.0.1:${localPort}/`), "page through the forward");
    // A client that stays connected shows in the count; the bytes show at once.
    const held = connect(localPort, "127.0.0.1");
    await new Promise((resolve) => held.once("connect", resolve));
    await waitFor(async () => {
      await showForwards();
      return /^连接 1 · ↑\d+ B ↓\d+ B$/.test((await rows())[0][2]) && !(await rows())[0][2].includes("↓0 B");
    }, "one open connection and the page's bytes");
    held.destroy();
    await waitFor(async () => {
      await showForwards();
      return (await rows())[0][2].startsWith("连接 0 · ");
    }, "the closed connection");

    await session.clickOn("#ops-fwd-list [data-fwd-stop]");
    await toastSays("端口转发已停止");
    await waitFor(() => run("return !!document.querySelector('#ops-fwd-list [data-fwd-start]')"), "the start button");
    assert.equal(await curl(`http://127.0.0.1:${localPort}/`), null);
    await session.clickOn("#ops-fwd-list [data-fwd-start]");
    await toastSays("端口转发已启动");
    await waitFor(() => run("return !!document.querySelector('#ops-fwd-list [data-fwd-stop]')"), "the stop button");
    assert.equal(await curl(`http://127.0.0.1:${localPort}/`), "page through the forward");

    // A SOCKS5 forward: its target fields go disabled.
    await session.clickOn(".fwd-form .ui-select-trigger");
    await session.clickOn('.ui-select-menu [data-value="dynamic"]');
    await waitFor(() => run("return document.getElementById('fwd-target-port').disabled"), "the disabled target");
    const socksPort = await freePort();
    await fill("#fwd-bind-port", String(socksPort));
    await session.clickOn('#fwd-form button[type="submit"]');
    await toastSays("已添加端口转发规则");
    await waitFor(async () => (await rows()).length === 2, "the second row");
    assert.deepEqual((await rows())[1].slice(0, 2), ["动态 SOCKS5 (-D)", `127.0.0.1:${socksPort} (SOCKS5 代理)`]);
    assert.equal(await curl("--socks5-hostname", `127.0.0.1:${socksPort}`, `http://localhost:${webPort}/`),
      "page through the forward");
    await waitFor(async () => {
      await showForwards();
      return !(await rows())[1][2].includes("↓0 B");
    }, "the SOCKS5 forward's bytes");

    if (process.env.VELKANTER_SCREENSHOT_DIR) {
      // The whole headless display as the user would see it.
      const path = join(process.env.VELKANTER_SCREENSHOT_DIR, "forwards-view.png");
      await new Promise((resolve) => execFile("import", ["-window", "root", path], () => resolve()));
    }

    await session.clickOn("#ops-fwd-list [data-fwd-del]");
    await toastSays("已移除转发规则");
    await waitFor(async () => (await rows()).length === 1, "one row left");
    await session.clickOn("#ops-fwd-list [data-fwd-del]");
    await waitFor(async () => (await textOf("#ops-fwd-list")).includes("暂无端口转发规则"), "the empty list again");
    assert.equal(await curl(`http://127.0.0.1:${localPort}/`), null);
    assert.deepEqual(await answer("list_forwards", { sessionId: null }), []);
  });
