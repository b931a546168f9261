// From the sidebar to a working terminal, end to end: the real program under
// Xvfb with a private keyring and a loopback OpenSSH server, driven as a new
// user would drive it. The tests share one program run; each one first
// reaches the state it starts from, whatever the one before it left.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, waitFor } from "../harness/driver.mjs";
import { startKeyring, startSshd, testUser } from "../harness/session_fixtures.mjs";

const installed = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
const user = testUser();
const skip = !user ? "needs root for the SSH test account"
  : !["/usr/sbin/sshd", "ssh-keygen", "gnome-keyring-daemon", "dbus-send"].every(installed)
    ? "needs sshd, ssh-keygen, gnome-keyring-daemon and dbus-send (scripts/setup)" : false;
let keyring;
let sshd;
let session;
let scratch;

before(async () => {
  if (skip) return;
  keyring = await startKeyring();
  sshd = await startSshd(user);
  session = await startSession();
  scratch = mkdtempSync(join(tmpdir(), "velkanter-e2e-logs-"));
});

after(async () => {
  if (session) await session.close();
  if (sshd) await sshd.stop();
  if (keyring) await keyring.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const run = (script, ...args) => session.execute(script, args);
const text = (selector) => run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector);
const open = (selector) => run("const e = document.querySelector(arguments[0]); return !!e && e.open;", selector);
const shown = (selector) => run(
  "const e = document.querySelector(arguments[0]); return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;", selector);

const click = (selector) => session.clickOn(selector);
const type = (selector, keys) => session.sendKeys(selector, keys);

async function replaceText(selector, value) {
  await session.input(`clear ${selector}`, async () => {
    await session.command("POST", `/element/${await session.findCss(selector)}/clear`, {});
  });
  await type(selector, value);
}

// With VELKANTER_SCREENSHOT_DIR set, the main states are left there as images.
async function snap(name) {
  const dir = process.env.VELKANTER_SCREENSHOT_DIR;
  if (!dir) return;
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

// The shown terminal's rows, scrollback first, trailing blanks cut.
const rows = () => run("return window.__velkanterTest.terminalRows().map((row) => row.replace(/\\s+$/, ''))");

const ENTER = "\uE007";
const TERMINAL = ".terminal-host:not(.hidden) .xterm-helper-textarea";

const PROFILE = "sshd-e2e";

// No dialog open, no tab: the welcome page.
async function atWelcome() {
  await run("for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close(); return true;");
  const tabs = () => run("return document.querySelectorAll('#tabbar .session-tab').length");
  for (let count = await tabs(); count > 0; count = await tabs()) {
    await click("#tabbar .tab-close");
    await waitFor(async () => (await tabs()) < count, "a tab to close");
  }
  await waitFor(() => shown("#welcome"), "the welcome page");
}

// The password profile saved, as the first test saves it through the form.
async function savedProfile() {
  const listed = await session.invoke("list_connections", {});
  if (listed.ok && listed.value.some((profile) => profile.name === PROFILE)) return;
  const saved = await session.invoke("save_connection", { draft: {
    name: PROFILE, host: "127.0.0.1", port: sshd.port, username: user.name, auth: "password", private_key_path: null,
  }, password: user.password });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await session.reload();
  await waitFor(async () => (await text("#connection-list .connection-card strong")) === PROFILE, "the saved card");
}

// A connected tab of the profile with the shell's prompt; its host key
// trusted on the way when it was not yet.
async function connectedTab() {
  const ready = async () => !(await shown("#welcome")) && (await text("#session-title")) === PROFILE
    && (await text("#session-status-badge")) === "已连接";
  if (await ready()) return;
  await atWelcome();
  await savedProfile();
  await click("#connection-list .connection-card .connection-open");
  const asked = async () => (await open("#connect-dialog")) && (await text("#host-fingerprint"))?.startsWith("SHA256:");
  await waitFor(async () => (await ready()) || (await asked()), "the tab or the host key question");
  if (!(await ready())) {
    await sleep(400); // the dialog's fade-in
    await click("#accept-save");
    await waitFor(ready, "the connected tab");
  }
  await waitFor(async () => (await rows()).some((row) => /[$#]$/.test(row)), "the shell's prompt");
}

async function runInTerminal(command, seen, what) {
  await type(TERMINAL, command + ENTER);
  let now = [];
  return waitFor(async () => {
    now = await rows();
    return seen(now) ? now : false;
  }, what).catch((error) => {
    throw new Error(`${error.message}; the terminal shows ${JSON.stringify(now.filter((row) => row !== ""))}`);
  });
}

test("a new user connects a password profile and works in its terminal", { skip }, async () => {
  // The program's first run: nothing saved yet.
  await waitFor(async () => (await text("#connection-list .empty-connections")) !== null, "the empty sidebar");
  assert.equal(await shown("#welcome"), true);
  assert.equal(await shown("#welcome-recents"), false);
  await snap("e2e-welcome");

  await click("#welcome-add");
  assert.equal(await open("#connection-dialog"), true);
  await type('#connection-form [name="name"]', "sshd-e2e");
  await type('#connection-form [name="host"]', "127.0.0.1");
  await replaceText('#connection-form [name="port"]', String(sshd.port));
  await type('#connection-form [name="username"]', user.name);
  await type('#connection-form [name="tags"]', "loopback, e2e");
  await type('#connection-form [name="password"]', user.password);
  await snap("e2e-connection-form");
  await click("#connection-submit-btn");
  await waitFor(async () => !(await open("#connection-dialog")), "the form to close after saving");
  assert.equal(await text("#connection-list .connection-card strong"), "sshd-e2e");
  assert.equal(await text("#connection-list .connection-card small"), `${user.name}@127.0.0.1:${sshd.port}`);

  await click("#connection-list .connection-card .connection-open");
  await waitFor(async () => (await text("#host-fingerprint"))?.startsWith("SHA256:"), "the server's fingerprint");
  assert.ok(sshd.fingerprints.includes(await text("#host-fingerprint")), await text("#host-fingerprint"));
  assert.equal(await text("#host-dialog-title"), "核对服务器身份");
  assert.equal(await text("#connect-target"), `${user.name}@127.0.0.1:${sshd.port}`);
  await sleep(400); // the dialog's fade-in
  await snap("e2e-host-key");
  await click("#accept-save");

  await waitFor(async () => (await text("#session-status-badge")) === "已连接", "the connected tab");
  assert.equal(await open("#connect-dialog"), false);
  await waitFor(async () => (await rows()).some((row) => /[$#]$/.test(row)), "the shell's prompt");
  assert.equal(await run("return window.__velkanterTest.terminalRenderer()"), "webgl");

  const echoed = await runInTerminal("echo hi", (now) => now.includes("hi"), "echo hi to come back");
  assert.ok(echoed.some((row) => row.endsWith("echo hi")), JSON.stringify(echoed));

  // the widget's width, read from how a long line wraps, is the remote terminal's width
  await runInTerminal("tput cols; printf 'x%.0s' $(seq 1 400); echo", (now) => now.some((row) => /^x+$/.test(row)), "the long line");
  const after = await rows();
  const wrapped = after.find((row) => /^x+$/.test(row)).length;
  const reported = after.find((row) => /^\d+$/.test(row));
  assert.equal(Number(reported), wrapped, JSON.stringify(after));
  await snap("e2e-terminal-tab");

  await click("#terminal-search-btn");
  await type("#terminal-search-input", "hi");
  await waitFor(async () => (await text("#terminal-search-count")) !== "0 / 0", "a search match");
  assert.match(await text("#terminal-search-count"), /^(\d+) \/ \1$/);
  await click("#terminal-search-close");
});

const hasXdotool = installed("xdotool");

test("save log writes the terminal's text to the chosen file", { skip: skip || (!hasXdotool && "needs xdotool to answer the file dialog") }, async () => {
  await connectedTab();
  await runInTerminal("echo hi", (now) => now.includes("hi"), "echo hi to come back");
  const target = join(scratch, "session.log");
  await click("#terminal-save-log-btn");
  // the native save dialog: its name field has the focus; a full path goes there
  const found = await waitFor(() => {
    const search = spawnSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "保存终端输出日志"], { encoding: "utf8", timeout: 5000 });
    return search.status === 0 && search.stdout.trim().split("\n")[0];
  }, "the save dialog");
  spawnSync("xdotool", ["windowfocus", "--sync", found]);
  spawnSync("xdotool", ["key", "--window", found, "ctrl+a"]);
  spawnSync("xdotool", ["type", "--window", found, "--delay", "20", target]);
  spawnSync("xdotool", ["key", "--window", found, "Return"]);
  await waitFor(() => existsSync(target), "the log file");
  const saved = readFileSync(target, "utf8");
  assert.match(saved, /echo hi\n/);
  assert.ok(saved.endsWith("\n") && !saved.endsWith("\n\n"), JSON.stringify(saved.slice(-40)));
  // The file is written before the page hears the answer that brings the toast.
  await waitFor(async () => /^日志已保存 · /.test(await text("#toast")), "the saved log's toast");
});

test("closing the tab disconnects; the card opens it again without asking about the key", { skip }, async () => {
  await connectedTab();
  const id = await run("return document.querySelector('#tabbar .tab-close').dataset.close;");
  await click("#tabbar .tab-close");
  await waitFor(() => shown("#welcome"), "the welcome page after closing");
  const status = await session.invoke("session_status", { sessionId: id });
  assert.deepEqual(status, { ok: false, error: "会话不存在或已关闭" });

  await session.recordToasts();
  await click("#connection-list .connection-card .connection-open");
  await waitFor(async () => (await text("#session-status-badge")) === "已连接", "the tab again");
  assert.equal(await open("#connect-dialog"), false);
  await waitFor(async () => (await rows()).some((row) => /[$#]$/.test(row)), "the prompt again");
  await session.toastShown("已快速连接");
  await click("#disconnect");
  await waitFor(() => shown("#welcome"), "the welcome page");
});

test("a local terminal tab runs a command", { skip }, async () => {
  await atWelcome();
  // an elevated program (the tests may run as root) opens elevated tabs without asking
  const elevation = await session.invoke("elevation_status", {});
  const elevated = elevation.ok && elevation.value.is_elevated;
  await click('[data-local-shell="cmd"]');
  if (!elevated) {
    await waitFor(() => open("#local-shell-privilege-dialog"), "the privilege question");
    await click("#local-priv-standard");
  }
  const address = elevated ? "本地 ConPTY 终端（管理员权限）" : "本地 ConPTY 终端（标准权限）";
  await waitFor(async () => (await text("#session-address")) === address, "the local tab");
  assert.equal(await text("#tabbar .session-tab.active"), "本地 · CMD 命令提示符");
  await snap("e2e-local-tab");
  await waitFor(async () => (await rows()).some((row) => row.trim() !== ""), "the local shell's prompt").catch(async (error) => {
    throw new Error(error.message + " toast=" + (await text("#toast")) + " status=" + (await text("#session-status-badge")));
  });
  await runInTerminal("echo local-$((40+2))", (now) => now.includes("local-42"), "the local command's output");
  await click("#disconnect");
  await waitFor(() => shown("#welcome"), "the welcome page");
});
