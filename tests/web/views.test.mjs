// The connection and session views in a real web view against the scripted
// stand-in shell: the welcome page, cards and filters, the connection form,
// the connect and host-key dialog, session tabs with output, search, save log
// and closing, and local terminal tabs. With VELKANTER_SCREENSHOT_DIR set the
// tests leave screenshots of the main states there.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { OVERRIDE_SCRIPT, pageHelpers, profile } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const { openPage, snap } = pageHelpers(suite);

const argsOf = (name) => browser.run(
  "return window.__fakeShell.calls.filter((c) => c.name === arguments[0]).map((c) => c.args)", name);
const namesOf = () => browser.run("return window.__fakeShell.calls.map((c) => c.name)");
const text = (selector) => browser.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", selector);
const visible = (selector) => browser.run(
  "const e = document.querySelector(arguments[0]); return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0", selector);
const toast = () => browser.run("const t = document.getElementById('toast'); return [t.textContent, t.classList.contains('error')]");
const terminalRows = () => browser.run("return window.__velkanterTest.terminalText()");

const b64 = (value) => Buffer.from(value).toString("base64");


test("the welcome page of an empty store", async () => {
  await openPage();
  const facts = await browser.run(`return {
    welcome: !document.getElementById('welcome').classList.contains('hidden'),
    session: document.getElementById('session-view').classList.contains('hidden'),
    recents: document.getElementById('welcome-recents').classList.contains('hidden'),
    empty: document.querySelector('#connection-list .empty-connections').innerHTML,
    tabbar: document.getElementById('tabbar').classList.contains('hidden'),
    toggle: document.getElementById('local-admin-label').textContent,
    toggleClass: document.getElementById('local-admin-toggle').className,
  }`);
  assert.deepEqual(facts, {
    welcome: true, session: true, recents: true, empty: "还没有保存的服务器<br>点击右上角 + 添加连接", tabbar: true,
    toggle: "选择权限", toggleClass: "local-admin-toggle is-ask",
  });
  await snap("welcome-empty");
});

test("cards show outside texts as text, filter, sort and feed the quick-connect block", async () => {
  const hostile = '<img src=x onerror="window.__owned=1">';
  const profiles = [
    { ...profile, id: "p1", name: hostile, host: "h1<b>", updated_at: 1 },
    { ...profile, id: "p2", name: "db", host: "db.example.com", auth: "private_key", updated_at: 3 },
    { ...profile, id: "p3", name: "cache", host: "redis.local", updated_at: 2 },
    { ...profile, id: "p4", name: "alpha", host: "a.local", updated_at: 0 },
    { ...profile, id: "p5", name: "zeta", host: "z.local", updated_at: 5 },
  ];
  const meta = {
    p1: { group: "<i>prod</i>", tags: ["<u>t1</u>", "t2", "t3"], favorite: true, sort_order: 0, connect_timeout_secs: null, auto_reconnect: null },
    p2: { group: "prod", tags: [], favorite: false, sort_order: 0, connect_timeout_secs: null, auto_reconnect: null },
  };
  await openPage({
    answers: {
      list_connections: profiles, session_status: "connected", terminal_resize: null,
      load_workbench_state: { schema_version: 1, connection_meta: meta, history: [], snippets: [], settings: {} },
    },
    failures: { connect_saved: "首次连接需要确认服务器身份", discover_host_key: "SSH 错误：<b>refused</b>" },
  });
  const facts = await browser.run(`
    const list = document.getElementById('connection-list');
    const first = list.querySelector('.connection-card');
    return {
      order: [...list.querySelectorAll('[data-profile]')].map((c) => c.dataset.profile),
      name: first.querySelector('strong').textContent,
      address: first.querySelector('small').textContent,
      badges: [...first.querySelectorAll('.connection-badges span')].map((b) => b.textContent),
      fav: first.querySelector('.fav-connection').classList.contains('is-fav'),
      auth: [...list.querySelectorAll('.connection-auth-tag')].map((t) => t.textContent),
      markup: document.querySelectorAll('#app img:not(.welcome-brand-img), #app b, #app i, #app u').length,
      owned: window.__owned === undefined,
      groups: [...document.getElementById('connection-group-filter').options].map((o) => o.value),
      recents: [...document.querySelectorAll('#welcome-recents [data-welcome-connect]')].map((c) => c.dataset.welcomeConnect),
      recentName: document.querySelector('#welcome-recents strong').textContent,
      count: document.querySelector('#welcome-recents small').textContent,
    }`);
  assert.deepEqual(facts, {
    order: ["p1", "p4", "p3", "p2", "p5"], name: hostile, address: "tester@h1<b>:2222",
    badges: ["<i>prod</i>", "<u>t1</u>", "t2"], fav: true, auth: ["PWD", "PWD", "PWD", "KEY", "PWD"],
    markup: 0, owned: true, groups: ["all", "favorites", "group:<i>prod</i>", "group:prod"],
    recents: ["p1", "p4", "p3", "p2"], recentName: `★ ${hostile}`, count: "5 台已保存主机",
  });
  await snap("sidebar-cards");

  const filtered = await browser.run(`
    const ids = () => [...document.querySelectorAll('#connection-list [data-profile]')].map((c) => c.dataset.profile);
    const search = document.getElementById('connection-search');
    const set = (value) => { search.value = value; search.dispatchEvent(new Event('input')); return ids(); };
    const bySearch = [set('T3'), set('cache redis'), set('nothing-like-this')];
    const none = document.querySelector('#connection-list .empty-connections').innerHTML;
    set('');
    const group = document.getElementById('connection-group-filter');
    group.value = 'group:prod'; group.dispatchEvent(new Event('change'));
    const byGroup = ids();
    const sort = document.getElementById('connection-sort');
    sort.value = 'recent'; sort.dispatchEvent(new Event('change'));
    group.value = 'all'; group.dispatchEvent(new Event('change'));
    return { bySearch, none, byGroup, recent: ids(),
      recents: [...document.querySelectorAll('#welcome-recents [data-welcome-connect]')].map((c) => c.dataset.welcomeConnect) };`);
  assert.deepEqual(filtered, {
    bySearch: [["p1"], ["p3"], []], none: "没有匹配的连接<br>尝试更换搜索关键词或分组", byGroup: ["p2"],
    recent: ["p5", "p2", "p3", "p1", "p4"], recents: ["p5", "p2", "p3", "p1"],
  });

  // the connect dialog and the tab show the same texts as text
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(async () => (await text("#host-dialog-title")) === "无法获取服务器身份", "the failed discovery");
  assert.deepEqual(await browser.run(`return [document.getElementById('connect-target').textContent,
    document.getElementById('connect-error').textContent, document.querySelectorAll('#connect-dialog b').length]`),
  ["tester@h1<b>:2222", "SSH 错误：<b>refused</b>", 0]);
  await browser.run("document.querySelector('#connect-dialog .close-dialog').click()");
  await browser.run("window.__plan = { connect_saved: () => 'sess-h' };" + OVERRIDE_SCRIPT);
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(() => visible("#session-view"), "the tab");
  assert.deepEqual(await browser.run(`return [document.getElementById('session-title').textContent,
    document.querySelector('#tabbar .session-tab').textContent, document.getElementById('session-address').textContent,
    document.querySelectorAll('#app img:not(.welcome-brand-img), #app b').length, window.__owned === undefined]`),
  [hostile, hostile, "tester@h1<b>:2222", 0, true]);
});

test("the connection form validates, saves the profile and its metadata", async () => {
  const saved = { ...profile, id: "new-1", name: "web", host: "10.0.0.5", port: 22, username: "root" };
  await openPage({ answers: { save_connection: saved } });
  await browser.run("document.getElementById('add-connection').click()");
  const opened = await browser.run(`return {
    open: document.getElementById('connection-dialog').open,
    title: document.getElementById('connection-dialog-title').textContent,
    eyebrow: document.getElementById('connection-dialog-eyebrow').textContent,
    submit: document.getElementById('connection-submit-btn').textContent,
    port: document.querySelector('#connection-form [name=port]').value,
    keyHidden: document.getElementById('private-key-field').classList.contains('hidden'),
    focused: document.activeElement.name,
  }`);
  assert.deepEqual(opened, { open: true, title: "建立新的连接", eyebrow: "NEW CONNECTION", submit: "保存连接", port: "22", keyHidden: true, focused: "name" });
  await snap("connection-form");

  const fill = (values) => browser.run(`
    const form = document.getElementById('connection-form');
    for (const [name, value] of Object.entries(arguments[0])) form.elements.namedItem(name).value = value;
    // Submitted after the script has answered: the validity bubble a failed
    // check shows can otherwise spoil the driver's reading of the result.
    setTimeout(() => form.requestSubmit(), 0);`, values);
  // The submit runs on a page timer: the focus is waited for.
  const focusMovesTo = (name) => waitUntil(
    async () => (await browser.run("return document.activeElement.name")) === name, `the focus on ${name}`);
  await fill({ name: "web", host: "", username: "root", password: "pw" });
  await focusMovesTo("host");
  await fill({ host: "10.0.0.5", timeout: "2" });
  await focusMovesTo("timeout");
  assert.deepEqual(await argsOf("save_connection"), []);

  await fill({ timeout: "45", group: " prod ", tags: "web, nginx，华东, ,", private_key_passphrase: "not sent" });
  await waitUntil(async () => (await argsOf("save_workbench_state")).length > 0, "the debounced workbench save");
  assert.deepEqual(await argsOf("save_connection"), [{
    draft: { name: "web", host: "10.0.0.5", port: 22, username: "root", auth: "password", private_key_path: null },
    password: "pw",
  }]);
  const [record] = await argsOf("save_workbench_state");
  assert.deepEqual(record.workbenchState.connection_meta["new-1"], {
    group: "prod", tags: ["web", "nginx", "华东"], favorite: false, sort_order: 0, connect_timeout_secs: 45, auto_reconnect: true,
  });
  assert.equal(await browser.run("return document.getElementById('connection-dialog').open"), false);
  assert.deepEqual(await toast(), ["连接已保存，点击卡片即可连接", false]);
  assert.equal(await text('#connection-list [data-profile="new-1"] strong'), "web");
});

test("a refused save keeps the dialog open with the native text and stores no metadata", async () => {
  await openPage({ failures: { save_connection: "主机名不能包含空格" } });
  await browser.run(`document.getElementById('welcome-add').click();
    const form = document.getElementById('connection-form');
    for (const [n, v] of Object.entries({ name: "x", host: "a b", username: "u", password: "p", favorite: "" })) form.elements.namedItem(n).value = v;
    form.elements.namedItem('favorite').checked = true;
    form.requestSubmit();`);
  await waitUntil(async () => (await text("#form-error")) !== "", "the error line");
  assert.equal(await text("#form-error"), "主机名不能包含空格");
  assert.equal(await browser.run("return document.getElementById('connection-dialog').open"), true);
  await sleep(200);
  assert.deepEqual(await argsOf("save_workbench_state"), []);
});

test("a required field of blanks reaches the native side, and its refusal shows in the error line", async () => {
  const refusal = "名称、主机和用户名不能为空";
  await openPage({ failures: { save_connection: refusal } });
  const submitWith = (values) => browser.run(`
    const form = document.getElementById('connection-form');
    document.getElementById('form-error').textContent = '';
    for (const [name, value] of Object.entries(arguments[0])) form.elements.namedItem(name).value = value;
    setTimeout(() => form.requestSubmit(), 0);`, values);
  await browser.run("document.getElementById('add-connection').click()");
  const filled = { name: "web", host: "10.0.0.5", username: "root", password: "pw" };
  for (const blank of [{ name: "   " }, { host: " \t " }, { username: "  " }]) {
    const before = (await argsOf("save_connection")).length;
    await submitWith({ ...filled, ...blank });
    await waitUntil(async () => (await text("#form-error")) !== "", `the error line for ${JSON.stringify(blank)}`);
    assert.equal(await text("#form-error"), refusal);
    const sent = await argsOf("save_connection");
    assert.equal(sent.length, before + 1);
    assert.deepEqual(sent.at(-1).draft, {
      name: "web", host: "10.0.0.5", port: 22, username: "root", auth: "password", private_key_path: null, ...blank,
    });
    assert.equal(await browser.run("return document.getElementById('connection-dialog').open"), true);
  }
  const line = await browser.run(`const r = document.getElementById('form-error').getBoundingClientRect();
    const box = document.getElementById('connection-dialog').getBoundingClientRect();
    return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom;`);
  assert.equal(line, true, "the error line shows inside the dialog");
  await sleep(300);
  await snap("connection-form-blank-error");
  // an empty field still stops at the field, before any command
  const before = (await argsOf("save_connection")).length;
  await submitWith({ ...filled, host: "" });
  await sleep(50);
  assert.equal(await browser.run("return document.activeElement.name"), "host");
  assert.equal((await argsOf("save_connection")).length, before);
});

test("first connect: host key confirmed and saved, password asked, output, typing, search, save log, close", async () => {
  const key = {
    code: "host_key_confirmation", algorithm: "ssh-ed25519", fingerprint: "SHA256:Zm9vYmFyYmF6",
    host_key: "ssh-ed25519 AAAAC3Nza", changed: false, previous_fingerprint: null,
  };
  await openPage({
    answers: {
      list_connections: [profile], discover_host_key: key, session_status: "connected",
      terminal_resize: null, terminal_input: null, save_text_log: 42,
      resolve_remote_path: "/home/tester", list_directory: [],
    },
    failures: { connect_saved: "首次连接需要确认服务器身份", disconnect: "会话不存在或已关闭" },
    dialogs: { save: "/tmp/web-01.log" },
  });
  // output that arrives before the tab exists, ending inside a split character
  const early = Buffer.from([...Buffer.from("tester@box:~$ "), 0xe4]).toString("base64");
  await browser.run(`window.__plan = { connect: (args, n) => {
      if (n === 1) throw "此连接尚未保存登录密码，请输入密码后继续";
      window.__fakeShell.emit('session-event', { kind: 'output', session_id: 'sess-1', data: '${early}' });
      return 'sess-1';
    } };` + OVERRIDE_SCRIPT);
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(async () => (await text("#host-fingerprint")) === key.fingerprint, "the fingerprint");
  const shown = await browser.run(`return {
    title: document.getElementById('host-dialog-title').textContent,
    notice: document.getElementById('host-notice').textContent,
    target: document.getElementById('connect-target').textContent,
    algorithm: document.getElementById('host-algorithm').textContent,
    once: [document.getElementById('accept-once').textContent, document.getElementById('accept-once').disabled],
    save: document.getElementById('accept-save').disabled,
    secretHidden: document.getElementById('password-entry').classList.contains('hidden'),
  }`);
  assert.deepEqual(shown, {
    title: "核对服务器身份", notice: "服务器尚未登记。请通过管理员等可信渠道核对指纹，再选择接受方式。",
    target: "tester@127.0.0.1:2222", algorithm: "ssh-ed25519", once: ["只接受本次", false], save: false, secretHidden: true,
  });
  assert.deepEqual(await argsOf("connect_saved"), [{ profileId: "p1", timeoutSecs: 15 }]);
  await snap("host-key-dialog");

  await browser.run("document.getElementById('accept-save').click()");
  await waitUntil(() => visible("#password-entry"), "the password entry");
  assert.equal(await text("#connect-error"), "此连接尚未保存登录密码，请输入密码后继续");
  assert.equal(await text("#connection-password-label"), "登录密码");
  await browser.type("#connection-password", "s3cret");
  await browser.run("document.getElementById('accept-save').click()");
  await waitUntil(async () => (await namesOf()).includes("session_status"), "the new tab's status query");
  const connects = await argsOf("connect");
  assert.deepEqual(connects[1], { profileId: "p1", hostKey: key.host_key, remember: true, password: "s3cret", savePassword: true });
  assert.equal(connects[0].password, null);

  // the split character completes with the next chunk; both reach the terminal in order
  await browser.run("window.__fakeShell.emit('session-event', { kind: 'output', session_id: 'sess-1', data: arguments[0] })",
    Buffer.from([0xb8, 0x96, 0x0d, 0x0a, ...Buffer.from("hi\r\nhi there\r\n")]).toString("base64"));
  await waitUntil(async () => (await terminalRows()).includes("hi there"), "the output in the terminal");
  const rows = await terminalRows();
  assert.ok(rows.startsWith("tester@box:~$ 世"), rows);
  // the files panel lists the new tab's directory and leaves the status line as it found it
  await waitUntil(async () => (await namesOf()).includes("list_directory") &&
    (await text("#global-status")) !== "正在读取远程目录…", "the first listing done");
  const chrome = await browser.run(`return {
    dialog: document.getElementById('connect-dialog').open,
    badge: [document.getElementById('session-status-badge').className, document.getElementById('session-status-badge').textContent],
    title: document.getElementById('session-title').textContent,
    address: document.getElementById('session-address').textContent,
    tabs: [...document.querySelectorAll('#tabbar .session-tab')].map((t) => t.textContent),
    live: !!document.querySelector('[data-profile="p1"] .connection-live-dot.connected'),
    status: document.getElementById('global-status').textContent,
  }`);
  assert.deepEqual(chrome, {
    dialog: false, badge: ["session-status-badge connected", "已连接"], title: "web-01", address: "tester@127.0.0.1:2222",
    tabs: ["web-01"], live: true, status: "已连接",
  });
  // the remote terminal is told the widget's size as soon as the tab is connected
  const sizes = await argsOf("terminal_resize");
  assert.ok(sizes.length >= 1, "terminal_resize sent");
  const cols = await browser.run(
    "return Math.floor(document.querySelector('.terminal-host:not(.hidden) .xterm-screen').getBoundingClientRect().width)");
  assert.equal(sizes.at(-1).sessionId, "sess-1");
  assert.ok(sizes.at(-1).columns > 20 && sizes.at(-1).rows > 5 && cols > 0, JSON.stringify(sizes));
  await snap("terminal-tab");

  await browser.type(".terminal-host:not(.hidden) .xterm-helper-textarea", "echo hi\uE007");
  await waitUntil(async () => (await argsOf("terminal_input")).map((a) => a.data).join("") === "echo hi\r", "typed input");

  await browser.run("document.getElementById('terminal-search-btn').click()");
  await browser.type("#terminal-search-input", "HI");
  await waitUntil(async () => (await text("#terminal-search-count")) === "2 / 2", "two matches, the last one shown");
  assert.equal(await browser.run("return document.activeElement.id"), "terminal-search-input");
  await browser.type("#terminal-search-input", "\uE007");
  assert.equal(await text("#terminal-search-count"), "1 / 2");
  await browser.run("document.getElementById('terminal-search-case').click()");
  assert.equal(await text("#terminal-search-count"), "0 / 0");
  await browser.run("document.getElementById('terminal-search-close').click()");
  assert.equal(await visible("#terminal-search-bar"), false);

  await browser.run("document.getElementById('terminal-save-log-btn').click()");
  await waitUntil(async () => (await argsOf("save_text_log")).length === 1, "the log save");
  const [dialog] = await argsOf("dialog:save");
  assert.match(dialog.defaultPath, /^web-01-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.log$/);
  const [log] = await argsOf("save_text_log");
  assert.equal(log.path, "/tmp/web-01.log");
  assert.ok(log.content.startsWith("tester@box:~$ 世\nhi\nhi there\n"), JSON.stringify(log.content));
  assert.ok(log.content.endsWith("\n") && !log.content.endsWith("\n\n"), JSON.stringify(log.content));
  assert.deepEqual(await toast(), ["日志已保存 · 42 B", false]);

  await browser.run("window.__fakeShell.emit('session-event', { kind: 'status', session_id: 'sess-1', status: 'closed', message: '远端会话已关闭' })");
  assert.deepEqual(await toast(), ["远端会话已关闭", false]);
  assert.equal(await text("#session-status-badge"), "已断开");
  // closing a tab whose session already closed still disconnects it; the
  // native "unknown session" answer does not keep the tab open
  await browser.run("document.querySelector('#tabbar .tab-close').click()");
  await waitUntil(() => visible("#welcome"), "the welcome page again");
  assert.deepEqual(await argsOf("disconnect"), [{ sessionId: "sess-1" }]);
  assert.equal(await text("#global-status"), "就绪");
  assert.equal(await browser.run("return document.querySelectorAll('.terminal-host').length"), 0);

  // the key is trusted now: connect_saved through the card opens it again without asking
  await browser.run("window.__plan = { connect_saved: () => 'sess-2' };" + OVERRIDE_SCRIPT);
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(async () => (await text("#session-title")) === "web-01" && (await visible("#session-view")), "the second tab");
  assert.equal((await argsOf("discover_host_key")).length, 1);
  assert.deepEqual(await toast(), ["已快速连接", false]);
  assert.equal(await browser.run("return document.getElementById('connect-dialog').open"), false);
});

test("a known key without prompt connects by itself; a changed key shows the previous fingerprint", async () => {
  await openPage({
    answers: {
      list_connections: [profile], session_status: "connected", terminal_resize: null,
      discover_host_key: { code: "host_key_known", algorithm: "ssh-ed25519", fingerprint: "SHA256:x", host_key: "k", changed: false, previous_fingerprint: null },
    },
    failures: { connect_saved: "SSH 错误：连接超时（15 秒），请检查主机或网络", connect: "SSH 错误：连接超时（15 秒），请检查主机或网络" },
  });
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(async () => (await argsOf("connect")).length === 1, "the automatic connect");
  await waitUntil(async () => (await text("#connect-error")) !== "", "the error line");
  const facts = await browser.run(`return {
    title: document.getElementById('host-dialog-title').textContent,
    once: [document.getElementById('accept-once').textContent, document.getElementById('accept-once').disabled],
    save: document.getElementById('accept-save').disabled,
    error: document.getElementById('connect-error').textContent,
  }`);
  assert.deepEqual(facts, { title: "服务器身份已确认", once: ["连接", false], save: true, error: "SSH 错误：连接超时（15 秒），请检查主机或网络" });
  assert.deepEqual((await argsOf("connect"))[0], { profileId: "p1", hostKey: "k", remember: false, password: null, savePassword: true });

  await openPage({
    answers: {
      list_connections: [profile],
      discover_host_key: { code: "host_key_confirmation", algorithm: "ecdsa-sha2-nistp256", fingerprint: "SHA256:new", host_key: "k2", changed: true, previous_fingerprint: "SHA256:<old>" },
    },
    failures: { connect_saved: "首次连接需要确认服务器身份" },
  });
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(async () => (await text("#host-dialog-title")) === "警告：服务器密钥已改变", "the changed case");
  assert.equal(await text("#host-notice"), "之前保存的指纹为 SHA256:<old>。除非你确认服务器已重新安装或管理员更换了密钥，否则不要继续。");
  assert.deepEqual(await argsOf("connect"), []);
});

test("an unreachable server leaves only cancel", async () => {
  await openPage({
    answers: { list_connections: [profile] },
    failures: { connect_saved: "SSH 错误：Connection refused", discover_host_key: "SSH 错误：读取服务器身份超时，请检查 SSH 服务" },
  });
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(async () => (await text("#host-dialog-title")) === "无法获取服务器身份", "the failed case");
  const facts = await browser.run(`return [document.getElementById('host-fingerprint').textContent,
    document.getElementById('accept-once').disabled, document.getElementById('accept-save').disabled,
    document.getElementById('connect-error').textContent]`);
  assert.deepEqual(facts, ["—", true, true, "SSH 错误：读取服务器身份超时，请检查 SSH 服务"]);
});

// A CMD tab of standard privilege, open and sized.
async function openLocalTab() {
  await openPage({
    answers: {
      open_local_terminal: "local-1f", terminal_resize: null, disconnect: null,
      load_workbench_state: { schema_version: 1, settings: { local_shell_privilege: "standard" } },
    },
  });
  await browser.run("document.querySelector('[data-local-shell=\"cmd\"]').click()");
  await waitUntil(async () => (await argsOf("terminal_resize")).length > 0, "the local tab's size");
}

test("a local terminal tab: privilege, size, address and closing", async () => {
  await openLocalTab();
  assert.deepEqual(await argsOf("open_local_terminal"), [{ kind: "cmd", elevated: false }]);
  const facts = await browser.run(`return {
    label: document.querySelector('#tabbar .session-tab').textContent,
    address: document.getElementById('session-address').textContent,
    modes: document.getElementById('session-mode-switcher').classList.contains('hidden'),
    toggles: document.getElementById('panel-toggles-group').classList.contains('hidden'),
    files: document.getElementById('files-panel').classList.contains('hidden'),
    size: window.__fakeShell.calls.find((c) => c.name === 'terminal_resize').args.sessionId,
  }`);
  assert.deepEqual(facts, {
    label: "本地 · CMD 命令提示符", address: "本地 ConPTY 终端（标准权限）", modes: true, toggles: true, files: true, size: "local-1f",
  });
  await browser.run("window.__fakeShell.emit('session-event', { kind: 'output', session_id: 'local-1f', data: arguments[0] })",
    b64("C:\\> dir\r\n"));
  await waitUntil(async () => (await terminalRows()).includes("C:\\> dir"), "the local output");
  await snap("local-terminal-tab");
  await browser.run("document.getElementById('disconnect').click()");
  await waitUntil(() => visible("#welcome"), "the welcome page");
  assert.deepEqual(await argsOf("disconnect"), [{ sessionId: "local-1f" }]);
});

test("the terminal draws on the GPU, and with the DOM renderer once the GPU context is lost", async () => {
  await openLocalTab();
  const renderer = () => browser.run("return window.__velkanterTest.terminalRenderer()");
  const drawn = () => browser.run(`const host = document.querySelector('.terminal-host:not(.hidden)');
    return { canvases: host.querySelectorAll('canvas').length, rows: host.querySelector('.xterm-rows')?.textContent ?? null };`);
  assert.equal(await renderer(), "webgl");
  await browser.run("window.__fakeShell.emit('session-event', { kind: 'output', session_id: 'local-1f', data: arguments[0] })",
    b64("on the gpu\r\n"));
  await waitUntil(async () => (await terminalRows()).includes("on the gpu"), "the output in the buffer");
  const before = await drawn();
  assert.ok(before.canvases > 0 && !before.rows?.includes("on the gpu"), JSON.stringify(before));

  // what a GPU reset does to the page: the context goes and does not come back
  await browser.run(`const canvases = document.querySelectorAll('.terminal-host:not(.hidden) canvas');
    const gl = [...canvases].map((canvas) => canvas.getContext('webgl2')).find(Boolean);
    gl.getExtension('WEBGL_lose_context').loseContext();`);
  await waitUntil(async () => (await renderer()) === "dom", "the DOM renderer", 15000);
  await browser.run("window.__fakeShell.emit('session-event', { kind: 'output', session_id: 'local-1f', data: arguments[0] })",
    b64("in the dom\r\n"));
  await waitUntil(async () => (await drawn()).rows?.includes("in the dom"), "the output drawn as rows");
  const after = await drawn();
  assert.ok(after.rows.includes("on the gpu"), JSON.stringify(after));
  await snap("terminal-after-context-loss");
});

test("the privilege toggle cycles and saves; asking opens the dialog, cancelling opens nothing", async () => {
  await openPage({ answers: { open_local_terminal: "local-2", terminal_resize: null } });
  const labels = await browser.run(`
    const toggle = document.getElementById('local-admin-toggle');
    const seen = [];
    for (let i = 0; i < 3; i += 1) { toggle.click(); seen.push(document.getElementById('local-admin-label').textContent); }
    return seen;`);
  assert.deepEqual(labels, ["标准权限", "管理员", "选择权限"]);
  await waitUntil(async () => (await argsOf("save_workbench_state")).length > 0, "the debounced save");
  assert.equal((await argsOf("save_workbench_state")).at(-1).workbenchState.settings.local_shell_privilege, "ask");
  await browser.run("document.querySelector('[data-local-shell=\"wsl\"]').click()");
  assert.equal(await text("#local-priv-title"), "选择 WSL Linux 启动权限");
  await browser.run("document.querySelector('#local-shell-privilege-dialog .close-dialog').click()");
  assert.equal(await browser.run("return document.getElementById('local-shell-privilege-dialog').open"), false);
  await browser.run("document.querySelector('[data-local-shell=\"power_shell\"]').click();" +
    "document.getElementById('local-priv-remember').checked = true; document.getElementById('local-priv-admin').click();");
  await waitUntil(async () => (await argsOf("open_local_terminal")).length === 1, "the elevated launch");
  assert.deepEqual(await argsOf("open_local_terminal"), [{ kind: "power_shell", elevated: true }]);
  assert.equal(await text("#local-admin-label"), "管理员");
  assert.ok(await browser.run("return !!document.querySelector('#tabbar .tab-admin-badge')"));
});

test("card actions: edit fills the form, delete asks first, duplicate adds the copy", async () => {
  const copy = { ...profile, id: "p1-copy", name: "web-01 副本", updated_at: 200 };
  await openPage({ answers: {
    list_connections: [profile], delete_connection: null, duplicate_connection: copy,
    load_workbench_state: { schema_version: 1, connection_meta: { p1: {
      group: "prod", tags: ["web", "nginx"], favorite: true, sort_order: 4, connect_timeout_secs: 0, auto_reconnect: null } }, settings: {} },
  } });
  await browser.run('document.querySelector(\'[data-edit="p1"]\').click()');
  const form = await browser.run(`const f = document.getElementById('connection-form').elements;
    return { title: document.getElementById('connection-dialog-title').textContent,
      submit: document.getElementById('connection-submit-btn').textContent,
      values: ['name', 'host', 'port', 'username', 'group', 'tags', 'timeout'].map((n) => f.namedItem(n).value),
      favorite: f.namedItem('favorite').checked, reconnect: f.namedItem('auto_reconnect').checked,
      passwordRequired: f.namedItem('password').required,
      passwordLabel: document.getElementById('password-label-text').textContent }`);
  assert.deepEqual(form, {
    title: "编辑连接配置", submit: "更新连接", values: ["web-01", "127.0.0.1", "2222", "tester", "prod", "web, nginx", ""],
    favorite: true, reconnect: true, passwordRequired: false, passwordLabel: "新密码（留空则保留原密码）",
  });
  await browser.run("document.querySelector('#connection-dialog .close-dialog').click()");

  await browser.run("window.confirm = () => false; document.querySelector('[data-delete=\"p1\"]').click()");
  await sleep(50);
  assert.deepEqual(await argsOf("delete_connection"), []);
  await browser.run('document.querySelector(\'[data-dup="p1"]\').click()');
  await waitUntil(async () => (await text('[data-profile="p1-copy"] strong')) === "web-01 副本", "the copy's card");
  assert.deepEqual(await toast(), ["已复制连接“web-01 副本”", false]);
  assert.equal((await namesOf()).filter((n) => n === "load_workbench_state").length, 2);
  await browser.run("window.confirm = (question) => { window.__asked = question; return true; }; document.querySelector('[data-delete=\"p1\"]').click()");
  await waitUntil(async () => (await text('[data-profile="p1"] strong')) === null, "the card removed");
  assert.equal(await browser.run("return window.__asked"), "确定删除连接“web-01”吗？");
  assert.deepEqual(await argsOf("delete_connection"), [{ id: "p1" }]);
  assert.deepEqual(await toast(), ["已删除连接“web-01”", false]);
});

test("a card pressed while a connect runs is ignored; the connection's own time limit is used", async () => {
  const second = { ...profile, id: "p2", name: "db" };
  await openPage({ answers: {
    list_connections: [profile, second], session_status: "connected", terminal_resize: null,
    load_workbench_state: { schema_version: 1, connection_meta: { p1: {
      group: "", tags: [], favorite: false, sort_order: 0, connect_timeout_secs: 30, auto_reconnect: null } }, settings: {} },
  } });
  await browser.run(`window.__plan = { connect_saved: () => new Promise((resolve) => { window.__release = () => resolve('sess-9'); }) };` + OVERRIDE_SCRIPT);
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  const pulsing = await browser.run('return document.querySelector(\'[data-profile="p1"]\').classList.contains("connecting-card")');
  await browser.run('document.querySelector(\'[data-profile="p2"] .connection-open\').click()');
  assert.equal(pulsing, true);
  assert.equal(await browser.run('return document.querySelector(\'[data-profile="p2"]\').classList.contains("connecting-card")'), false);
  assert.deepEqual(await argsOf("connect_saved"), [{ profileId: "p1", timeoutSecs: 30 }]);
  await browser.run("window.__release()");
  await waitUntil(() => visible("#session-view"), "the tab");
  assert.equal(await browser.run('return document.querySelector(\'[data-profile="p1"]\').classList.contains("connecting-card")'), false);
});

test("tabs: the quick command bar, closing the active tab, and typing into a closed tab", async () => {
  await openPage({ answers: {
    terminal_resize: null, terminal_input: null, disconnect: null,
    load_workbench_state: { schema_version: 1, settings: { local_shell_privilege: "standard" },
      history: [{ id: "2", command: "ls" }, { id: "1", command: "pwd" }, { id: "0", command: "ls" }] },
  } });
  await browser.run(`window.__plan = { open_local_terminal: (args, n) => 'local-' + n };` + OVERRIDE_SCRIPT);
  for (const kind of ["cmd", "wsl", "power_shell"]) {
    await browser.run(`document.querySelector('[data-local-shell="${kind}"]').click()`);
    await sleep(100);
  }
  await waitUntil(async () => (await browser.run("return document.querySelectorAll('#tabbar .session-tab').length")) === 3, "three tabs");

  await browser.type("#quick-command-input", "   \uE007");
  await browser.type("#quick-command-input", "\uE013");   // up
  assert.equal(await browser.run("return document.getElementById('quick-command-input').value"), "ls");
  await browser.type("#quick-command-input", "\uE013\uE013");
  assert.equal(await browser.run("return document.getElementById('quick-command-input').value"), "pwd");
  await browser.type("#quick-command-input", "\uE015");   // down
  assert.equal(await browser.run("return document.getElementById('quick-command-input').value"), "ls");
  await browser.type("#quick-command-input", "\uE015");
  assert.equal(await browser.run("return document.getElementById('quick-command-input').value"), "");
  await browser.type("#quick-command-input", "uname -a\uE007");
  await waitUntil(async () => (await argsOf("terminal_input")).length === 1, "the quick command");
  assert.deepEqual(await argsOf("terminal_input"), [{ sessionId: "local-3", data: "uname -a\r" }]);
  assert.equal(await browser.run("return document.getElementById('quick-command-input').value"), "");

  // closing the active tab shows the first remaining one, not its neighbour
  await browser.run("document.querySelector('[data-activate=\"local-2\"]').click()");
  await browser.run("document.querySelector('[data-close=\"local-2\"]').click()");
  await waitUntil(async () => (await browser.run("return document.querySelectorAll('#tabbar .session-tab').length")) === 2, "two tabs");
  assert.equal(await text("#tabbar .session-tab.active"), "本地 · CMD 命令提示符");

  await browser.run("window.__fakeShell.emit('session-event', { kind: 'status', session_id: 'local-1', status: 'closed', message: '本地终端已退出' })");
  assert.deepEqual(await toast(), ["本地终端已退出", false]);
  await browser.type(".terminal-host:not(.hidden) .xterm-helper-textarea", "x");
  await sleep(100);
  assert.deepEqual((await argsOf("terminal_input")).map((a) => a.sessionId), ["local-3"]);
  await browser.type("#quick-command-input", "ls\uE007");
  await waitUntil(async () => (await toast())[0] === "会话未连接，无法发送指令", "the not-connected toast");
});
