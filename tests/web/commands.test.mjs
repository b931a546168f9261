// The title bar, command history, snippets, keyboard shortcuts and automatic
// reconnection in a real web view against the scripted stand-in shell.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { OVERRIDE_SCRIPT, pageHelpers, profile } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const { openPage } = pageHelpers(suite);

const argsOf = (name) => browser.run(
  "return window.__fakeShell.calls.filter((c) => c.name === arguments[0]).map((c) => c.args)", name);
const namesOf = () => browser.run("return window.__fakeShell.calls.map((c) => c.name)");
const windowCalls = () => browser.run("return window.__fakeShell.windowCalls.slice()");
const text = (selector) => browser.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", selector);
const isOpen = (selector) => browser.run("return document.querySelector(arguments[0]).open", selector);
const hidden = (selector) => browser.run("return document.querySelector(arguments[0]).classList.contains('hidden')", selector);
const toast = () => browser.run("const t = document.getElementById('toast'); return [t.textContent, t.classList.contains('error')]");
const click = (selector) => browser.run("document.querySelector(arguments[0]).click()", selector);
const terminalRows = () => browser.run("return window.__velkanterTest.terminalText()");
const b64 = (value) => Buffer.from(value).toString("base64");
const emitOutput = (sessionId, value) => browser.run(
  "window.__fakeShell.emit('session-event', { kind: 'output', session_id: arguments[0], data: arguments[1] })", sessionId, b64(value));
const typeInTerminal = (keys) => browser.type(".terminal-host:not(.hidden) .xterm-helper-textarea", keys);
const CLOSE_SESS_1 = `const isHidden = (selector) => document.querySelector(selector).classList.contains('hidden');
  window.__fakeShell.emit('session-event', { kind: 'status', session_id: 'sess-1', status: 'closed' });`;
const savedRecords = async () => (await argsOf("save_workbench_state")).map((args) => args.workbenchState);

const CTRL = "\uE009";
const ALT = "\uE00A";
const RELEASE = "\uE000";
const ENTER = "\uE007";
const F1 = "\uE031";



// One local tab (connected at once) with every terminal command answered.
async function openLocalTab(extra = {}) {
  await openPage({ answers: {
    terminal_resize: null, terminal_input: null, disconnect: null,
    load_workbench_state: { schema_version: 1, settings: { local_shell_privilege: "standard" }, ...extra },
  } });
  await browser.run("window.__plan = { open_local_terminal: (args, n) => 'local-' + n };" + OVERRIDE_SCRIPT);
  await click('[data-local-shell="cmd"]');
  await waitUntil(() => browser.run("return document.querySelectorAll('#tabbar .session-tab').length === 1"), "the tab");
  // The tab's first frame fits the widget and sends its size.
  await waitUntil(async () => (await argsOf("terminal_resize")).length > 0, "the tab's first frame");
}

// The last saved record once `ready` holds for it: the save waits for the
// page's debounce timer.
async function settledSave(ready, what) {
  let last;
  await waitUntil(async () => {
    last = (await savedRecords()).at(-1);
    return last !== undefined && ready(last);
  }, what).catch((error) => {
    throw new Error(`${error.message}; last saved: ${JSON.stringify(last)}`);
  });
  return last;
}

test("window buttons: minimize, maximize and restore, and a double press toggles exactly once", async () => {
  await openPage();
  await click("#win-minimize");
  await click("#win-maximize");
  await waitUntil(async () => (await browser.run("return document.getElementById('win-maximize').title")) === "还原", "the restore title");
  assert.equal(await browser.run("return document.getElementById('win-maximize').getAttribute('aria-label')"), "还原");
  await click("#win-maximize");
  await waitUntil(async () => (await browser.run("return document.getElementById('win-maximize').title")) === "最大化", "the maximize title");
  assert.deepEqual(await windowCalls(), ["isMaximized", "minimize",
    "isMaximized", "toggleMaximize", "isMaximized", "isMaximized", "toggleMaximize", "isMaximized"]);

  // The shell's own drag-region listener, as the real shell installs it.
  await browser.run(`window.__shellPresses = [];
    document.addEventListener('mousedown', (e) => {
      if (e.target.hasAttribute('data-velkanter-drag-region')) window.__shellPresses.push(e.detail);
    }, true);
    const spacer = document.getElementById('titlebar-drag-spacer');
    for (const detail of [1, 2]) {
      spacer.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail }));
      spacer.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true, button: 0, detail }));
      spacer.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, detail }));
    }
    spacer.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, button: 0, detail: 2 }));`);
  await sleep(100);
  assert.deepEqual(await browser.run("return window.__shellPresses"), [1]);
  assert.equal((await windowCalls()).filter((name) => name === "toggleMaximize").length, 3);
  assert.equal(await browser.run("return document.getElementById('win-maximize').title"), "还原");
});

test("close choice: tray and exit act at once, ask opens the dialog, remember saves before hiding", async () => {
  await openPage({ answers: { hide_to_tray: null, exit_app: null,
    load_workbench_state: { schema_version: 1, settings: { close_action: "tray" } } } });
  await click("#win-close");
  await sleep(50);
  assert.equal(await isOpen("#close-confirm-dialog"), false);
  assert.ok((await namesOf()).includes("hide_to_tray"));

  await openPage({ answers: { hide_to_tray: null, exit_app: null,
    load_workbench_state: { schema_version: 1, settings: { close_action: "exit" } } } });
  await click("#win-close");
  await sleep(50);
  assert.equal(await isOpen("#close-confirm-dialog"), false);
  assert.ok((await namesOf()).includes("exit_app"));

  await openPage({ answers: { hide_to_tray: null, exit_app: null } });
  await click("#win-close");
  assert.equal(await isOpen("#close-confirm-dialog"), true);
  assert.equal(await browser.run("return document.getElementById('close-confirm-remember').checked"), false);
  await click("#close-confirm-dialog .close-dialog");
  assert.equal(await isOpen("#close-confirm-dialog"), false);
  // with the box clear nothing is stored and the next close asks again
  await click("#win-close");
  await click("#close-action-tray");
  await sleep(200);
  assert.deepEqual(await savedRecords(), []);
  await click("#win-close");
  assert.equal(await isOpen("#close-confirm-dialog"), true);
  await browser.run("document.getElementById('close-confirm-remember').checked = true");
  await click("#close-action-tray");
  await waitUntil(async () => (await namesOf()).filter((name) => name === "hide_to_tray").length === 2, "the second hide");
  const names = await namesOf();
  assert.ok(names.lastIndexOf("save_workbench_state") < names.lastIndexOf("hide_to_tray"));
  assert.equal((await savedRecords()).at(-1).settings.close_action, "tray");
  await click("#win-close");
  await sleep(50);
  assert.equal(await isOpen("#close-confirm-dialog"), false);
  assert.equal((await namesOf()).filter((name) => name === "hide_to_tray").length, 3);
});

test("close fallbacks, the native close request, and the administrator pill", async () => {
  await openPage({ failures: { hide_to_tray: "no tray", exit_app: "no exit", relaunch_as_admin: "已取消管理员授权，或权限请求被拒绝" } });
  await browser.run("window.__fakeShell.emit('app-close-requested', null)");
  assert.equal(await isOpen("#close-confirm-dialog"), true);
  await browser.run("document.getElementById('close-confirm-remember').checked = true");
  await browser.run("window.__fakeShell.emit('app-close-requested', null)");
  assert.equal(await browser.run("return document.getElementById('close-confirm-remember').checked"), true);
  await click("#close-action-tray");
  await waitUntil(async () => (await toast())[0] === "Velkanter 已最小化到系统托盘", "the tray fallback toast");
  assert.ok((await windowCalls()).includes("minimize"));
  await click("#win-close");
  await sleep(50);
  assert.equal(await isOpen("#close-confirm-dialog"), false, "tray is remembered");

  assert.equal(await text("#admin-launch-label"), "管理员启动");
  await click("#admin-launch-btn");
  assert.equal(await isOpen("#relaunch-admin-dialog"), true);
  assert.equal(await text("#relaunch-admin-eyebrow"), "UAC ELEVATION");
  assert.match(await text("#relaunch-admin-desc"), /启用后内置本地终端/);
  await click("#confirm-relaunch-admin-btn");
  await waitUntil(async () => (await toast()).join() === "已取消管理员授权，或权限请求被拒绝,true", "the refusal toast");
  assert.equal(await isOpen("#relaunch-admin-dialog"), false);

  await openPage({ answers: { elevation_status: { is_elevated: true, uac_split_token: false, can_deelevate: false } } });
  assert.equal(await text("#admin-launch-label"), "系统管理员");
  assert.equal(await browser.run("return document.getElementById('admin-launch-btn').classList.contains('is-elevated')"), true);
  await click("#admin-launch-btn");
  assert.equal(await isOpen("#relaunch-admin-dialog"), false);
  assert.match((await toast())[0], /无法降权切换/);
});

test("history: typed lines, error marks, the prompt check on every path, and the dialog", async () => {
  await openLocalTab();
  await typeInTerminal(`ls -la${ENTER}`);
  await emitOutput("local-1", "bash: foo: command not found\r\n[sudo] password for tester: ");
  await typeInTerminal(`hunter2${ENTER}`);
  // the same secret through the quick command bar while the prompt waits
  await browser.type("#quick-command-input", `hunter2${ENTER}`);
  await waitUntil(async () => (await argsOf("terminal_input")).length >= 3, "the inputs");
  await emitOutput("local-1", "\r\n$ ");
  await browser.type("#quick-command-input", `uptime${ENTER}`);
  await browser.type("#quick-command-input", ` secret-line${ENTER}`);
  const { history } = await settledSave((record) => record.history.length >= 2, "the save of both lines");
  assert.deepEqual(history.map((entry) => [entry.command, entry.outcome]), [["uptime", "sent"], ["ls -la", "error"]]);
  assert.equal(history[0].host, "local@localhost:0");
  assert.ok(!JSON.stringify(await savedRecords()).includes("hunter2"));

  await browser.type("#quick-command-input", `${CTRL}h${RELEASE}`);
  assert.equal(await isOpen("#history-dialog"), true);
  assert.equal(await browser.run("return document.querySelectorAll('#history-list .history-row').length"), 2);
  assert.equal(await text("#history-list .history-row:last-child .history-outcome"), "异常输出");
  // Ctrl+K does nothing inside a dialog; F1 opens the shortcuts above it
  await browser.type("#history-search", `${CTRL}k${RELEASE}`);
  assert.equal(await isOpen("#snippets-dialog"), false);
  await browser.type("#history-search", F1);
  assert.equal(await isOpen("#shortcuts-dialog"), true);
  assert.equal(await browser.run("return document.querySelectorAll('#shortcuts-body .shortcut-group').length"), 4);
  await click("#shortcuts-dialog .close-dialog");
  await browser.type("#history-search", "\uE015");   // down: the second row
  assert.equal(await browser.run("return document.querySelector('#history-list .history-row.selected').dataset.index"), "1");
  const before = (await argsOf("terminal_input")).length;
  await browser.type("#history-search", ENTER);
  await waitUntil(async () => (await argsOf("terminal_input")).length === before + 1, "the re-run");
  assert.deepEqual((await argsOf("terminal_input")).at(-1), { sessionId: "local-1", data: "ls -la\r" });
  assert.equal(await isOpen("#history-dialog"), false);
  const replayed = await settledSave((record) => record.history.length >= 3, "the save of the re-run");
  assert.deepEqual(replayed.history.map((entry) => entry.command), ["ls -la", "uptime", "ls -la"]);

  // de-duplication, search by host, delete and clear
  await click("#open-history");
  await click("#history-dedupe");
  assert.equal(await browser.run("return document.querySelectorAll('#history-list .history-row').length"), 2);
  await browser.type("#history-search", "LOCALHOST");
  assert.equal(await browser.run("return document.querySelectorAll('#history-list .history-row').length"), 2);
  await browser.run("document.getElementById('history-search').value = 'zzz'; document.getElementById('history-search').dispatchEvent(new Event('input'))");
  assert.equal(await browser.run("return !!document.querySelector('#history-list .empty-drawer')"), true);
  await browser.run("document.getElementById('history-search').value = ''; document.getElementById('history-search').dispatchEvent(new Event('input'))");
  await click("#history-list .history-row:last-child [data-history-del]");
  assert.equal(await browser.run("return document.querySelectorAll('#history-list .history-row').length"), 1);
  await browser.run("window.__asked = []; window.confirm = (text) => { window.__asked.push(text); return true; }");
  await click("#history-clear");
  assert.deepEqual(await browser.run("return window.__asked"), ["确认清空全部 2 条历史指令记录？"]);
  await click("#history-clear");
  assert.equal((await browser.run("return window.__asked")).length, 1, "an empty history asks nothing");
});

test("history replay without a connected tab copies, and keeps the dialog open", async () => {
  await openPage({ answers: { load_workbench_state: { schema_version: 1, settings: {},
    history: [{ id: "1", command: "df -h", timestamp: 1700000000, server_id: "p1", server_name: "web", host: "a@b:22", outcome: "sent" }] } } });
  await browser.run("window.__copied = []; navigator.clipboard.writeText = (t) => { window.__copied.push(t); return Promise.resolve(); }").catch(() => {});
  await click("#open-history");
  await browser.type("#history-search", ENTER);
  await waitUntil(async () => (await toast())[0] === "当前没有已连接的终端，已复制指令到剪贴板", "the copied toast");
  assert.equal(await isOpen("#history-dialog"), true);
});

test("snippets: Alt+3 asks for the variable, runs with the typed value and remembers it", async () => {
  await openLocalTab();
  await browser.type("#quick-command-input", `${ALT}3${RELEASE}`);
  await waitUntil(() => isOpen("#snippet-vars-dialog"), "the variables dialog");
  assert.equal(await text("#vars-snippet-name"), "重启并检查服务状态");
  assert.equal(await text("#vars-preview"), "sudo systemctl restart {service} && sudo systemctl status {service} --no-pager");
  await browser.type('#vars-fields input[data-var-name="service"]', "nginx");
  assert.equal(await text("#vars-preview"), "sudo systemctl restart nginx && sudo systemctl status nginx --no-pager");
  await browser.type('#vars-fields input[data-var-name="service"]', ENTER);
  await waitUntil(async () => (await argsOf("terminal_input")).length === 1, "the snippet's command");
  assert.deepEqual((await argsOf("terminal_input"))[0],
    { sessionId: "local-1", data: "sudo systemctl restart nginx && sudo systemctl status nginx --no-pager\r" });
  assert.equal(await isOpen("#snippet-vars-dialog"), false);

  // Ctrl+K: the dialog; the run button asks again with the remembered value
  await browser.type("#quick-command-input", `${CTRL}k${RELEASE}`);
  assert.equal(await isOpen("#snippets-dialog"), true);
  assert.equal(await browser.run("return document.querySelectorAll('#snippet-list .snippet-card').length"), 4);
  await click('[data-snippet-run="preset-restart-service"]');
  assert.equal(await browser.run('return document.querySelector(\'#vars-fields input[data-var-name="service"]\').value'), "nginx");
  await click("#snippet-vars-dialog .close-dialog");
  assert.equal(await isOpen("#snippets-dialog"), true);

  // a new snippet on Alt+2 takes the key from its preset; an empty group gets the default
  await click("#new-snippet-btn");
  assert.equal(await browser.run("return document.getElementById('snippet-group').value"), "系统维护");
  await browser.run(`document.getElementById('snippet-name').value = 'Free';
    document.getElementById('snippet-group').value = '  ';
    document.getElementById('snippet-shortcut').value = 'Alt+2';
    document.getElementById('snippet-command').value = 'free -h';
    document.getElementById('snippet-form').requestSubmit();`);
  assert.equal(await hidden("#snippet-form"), true);
  assert.equal(await text("#snippet-list .snippet-card:first-child .snippet-group-pill"), "系统维护");
  assert.equal(await browser.run("return document.querySelectorAll('#snippet-list .keycap').length"), 4);
  await click("#snippets-dialog .close-dialog");
  await browser.type("#quick-command-input", `${ALT}2${RELEASE}`);
  await waitUntil(async () => (await argsOf("terminal_input")).length === 2, "Alt+2");
  assert.deepEqual((await argsOf("terminal_input"))[1], { sessionId: "local-1", data: "free -h\r" });
  const saved = await settledSave((record) => record.history.length >= 2, "the save after Alt+2");
  assert.equal(saved.snippets.find((snippet) => snippet.id === "preset-journal-tail").shortcut, null);
  assert.deepEqual(saved.history.map((entry) => entry.command),
    ["free -h", "sudo systemctl restart nginx && sudo systemctl status nginx --no-pager"]);
  // the keys reach no terminal as text
  assert.ok(!(await argsOf("terminal_input")).some((args) => /^[23]$/.test(args.data)));
});

test("shortcuts: Ctrl+W closes the active tab from the quick bar; Ctrl+Shift+N does nothing", async () => {
  await openLocalTab();
  await browser.type("#quick-command-input", `${CTRL}\uE008n${RELEASE}`);
  assert.equal(await isOpen("#connection-dialog"), false);
  await browser.type("#quick-command-input", `${CTRL}n${RELEASE}`);
  assert.equal(await isOpen("#connection-dialog"), true);
  await click("#connection-dialog .close-dialog");
  await browser.type("#quick-command-input", `${CTRL}w${RELEASE}`);
  await waitUntil(() => browser.run("return document.querySelectorAll('#tabbar .session-tab').length === 0"), "the tab to close");
  assert.deepEqual(await argsOf("disconnect"), [{ sessionId: "local-1" }]);
});

test("reconnect: banner, attempt lines, a failed attempt, then the tab comes back under its new id", async () => {
  await openPage({ answers: {
    list_connections: [profile], session_status: "connected", terminal_resize: null, terminal_input: null,
    disconnect: null, list_directory: [], system_metrics: null,
  } });
  await browser.run(`window.__velkanterTest.setReconnectDelayScale(0.05);
    window.__plan = { connect_saved: (args, n) => {
      if (n === 1) return 'sess-1';
      if (n === 2) return Promise.reject('SSH 错误：Connection refused');
      return new Promise((resolve) => { window.__release = () => resolve('sess-2'); });
    } };` + OVERRIDE_SCRIPT);
  await click('[data-profile="p1"] .connection-open');
  await waitUntil(() => browser.run("return document.querySelector('#session-status-badge').textContent === '已连接'"), "connected");
  await emitOutput("sess-1", "earlier output\r\n");
  // The countdown is 100 ms: the controls are read in the script that closes the session.
  assert.deepEqual(await browser.inPage(`${CLOSE_SESS_1}
    return { banner: isHidden('#reconnect-banner'), text: document.getElementById('reconnect-status-text').textContent,
      reconnect: isHidden('#reconnect-btn'), disconnect: isHidden('#disconnect') };`),
  { banner: false, text: "网络波动断开 · 2 秒后自动重连（第 1/3 次）…", reconnect: false, disconnect: true });
  await waitUntil(async () => (await terminalRows()).includes("[重连失败] SSH 错误：Connection refused"), "the failed attempt");
  await waitUntil(async () => (await text("#reconnect-status-text")) === "正在重新建立 SSH 会话…", "the second attempt");
  await emitOutput("sess-2", "fresh prompt$ ");
  await browser.run("window.__release()");
  await waitUntil(async () => (await terminalRows()).includes("[已重新连接]"), "the success line");
  const rows = await terminalRows();
  assert.ok(rows.indexOf("earlier output") < rows.indexOf("[连接中断] 2 秒后尝试第 1/3 次自动重连…"));
  assert.ok(rows.includes("[连接中断] 4 秒后尝试第 2/3 次自动重连…"));
  assert.ok(rows.indexOf("fresh prompt$") < rows.indexOf("[已重新连接]"));
  assert.equal(await text("#session-status-badge"), "已连接");
  assert.equal(await hidden("#reconnect-banner"), true);
  // the reconnected tab lists its files again and leaves the status line as it found it
  await waitUntil(async () => (await argsOf("list_directory")).some((args) => args.sessionId === "sess-2") &&
    (await text("#global-status")) !== "正在读取远程目录…", "the listing of the new session");
  assert.equal(await text("#global-status"), "已重连");
  // the new session's own "connected", arriving after the answer, tells the
  // tab nothing new
  await browser.run("window.__fakeShell.emit('session-event', { kind: 'status', session_id: 'sess-2', status: 'connected' })");
  await sleep(100);
  assert.equal(await text("#global-status"), "已重连");
  assert.equal(await text("#session-status-badge"), "已连接");
  assert.deepEqual(await argsOf("disconnect"), [{ sessionId: "sess-1" }]);
  assert.equal(await browser.run("return document.querySelector('#tabbar [data-activate]').dataset.activate"), "sess-2");
  assert.deepEqual((await argsOf("connect_saved")).slice(1), [{ profileId: "p1", timeoutSecs: 15 }, { profileId: "p1", timeoutSecs: 15 }]);
});

test("reconnect: stop during the countdown, and a tab closed while its attempt waits", async () => {
  await openPage({ answers: {
    list_connections: [profile], session_status: "connected", terminal_resize: null, disconnect: null,
    list_directory: [], system_metrics: null,
  } });
  await browser.run(`window.__velkanterTest.setReconnectDelayScale(0.05);
    window.__plan = { connect_saved: (args, n) => n === 1 ? 'sess-1'
      : new Promise((resolve) => { window.__release = () => resolve('sess-late'); }) };` + OVERRIDE_SCRIPT);
  await click('[data-profile="p1"] .connection-open');
  await waitUntil(() => browser.run("return document.querySelector('#session-status-badge').textContent === '已连接'"), "connected");
  // Stopped within the 100 ms countdown, in the script that closes the session.
  assert.deepEqual(await browser.inPage(`${CLOSE_SESS_1}
    const waiting = !isHidden('#reconnect-banner');
    document.getElementById('reconnect-cancel').click();
    return [waiting, document.getElementById('toast').textContent, isHidden('#reconnect-banner')];`),
  [true, "已停止自动重连", true]);
  await sleep(250);
  assert.equal((await argsOf("connect_saved")).length, 1, "no attempt after stop");
  await click("#reconnect-btn");
  await waitUntil(async () => (await argsOf("connect_saved")).length === 2, "the manual attempt");
  await click("#reconnect-now");
  await sleep(50);
  assert.equal((await argsOf("connect_saved")).length, 2, "one attempt at a time");
  await click('[data-close="sess-1"]');
  await waitUntil(() => browser.run("return document.querySelectorAll('#tabbar .session-tab').length === 0"), "the tab to close");
  await browser.run("window.__release()");
  await waitUntil(async () => (await argsOf("disconnect")).some((args) => args.sessionId === "sess-late"), "the late session to end");
  assert.equal(await browser.run("return document.querySelectorAll('#tabbar .session-tab').length"), 0);
  assert.equal(await hidden("#welcome"), false);
});
