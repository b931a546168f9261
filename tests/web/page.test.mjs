// The built page in a real web view, against a scripted stand-in for the
// shell's interface: start-up order, languages, themes, layout widths, the
// select widget, toasts, the refusal to save after a failed restore, and
// fonts that have the Chinese texts' glyphs.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { CHINESE_GLYPHS_SCRIPT, assertNoBoxes } from "../harness/glyphs.mjs";
import { pageSuite, test, waitUntil } from "./browser.mjs";

const { browser, openScenario } = pageSuite();

async function openPage(scenario = {}, width = 1400, height = 900) {
  await openScenario(scenario, width, height);
  let state;
  await waitUntil(async () => {
    state = await browser.run(`return { href: location.href, ready: document.readyState,
      calls: window.__fakeShell ? window.__fakeShell.calls.map((c) => c.name) : null,
      app: document.getElementById('app') ? document.getElementById('app').children.length : -1 }`);
    return state.calls && state.calls.includes("list_connections");
  }, "the start-up to reach the connection list").catch((error) => {
    throw new Error(`${error.message}; page state ${JSON.stringify(state)}`);
  });
  await sleep(50);
}

const calls = () => browser.run("return window.__fakeShell.calls.map((c) => c.name)");

test("start-up calls the native side in its fixed order", async () => {
  await openPage();
  assert.deepEqual(await calls(), [
    "listen:app-close-requested", "load_workbench_state", "elevation_status", "sync_tray_language",
    "listen:drag-drop", "list_transfers", "listen:transfer-event", "listen:session-event",
    "listen:session-warning", "app_version", "list_connections",
  ]);
  assert.deepEqual(await browser.run(
    "return window.__fakeShell.calls.find((c) => c.name === 'sync_tray_language').args"), { language: "zh-CN" });
});

test("refused subscriptions and failed background calls do not stop the start-up", async () => {
  await openPage({
    refuse: ["app-close-requested", "drag-drop", "transfer-event", "session-event", "session-warning"],
    failures: { elevation_status: "x", list_transfers: "y", sync_tray_language: "z" },
  });
  const names = await calls();
  assert.equal(names.at(-1), "list_connections");
  assert.equal(await browser.run("return document.getElementById('toast').classList.contains('visible')"), false);
});

test("the skeleton in the document: dialogs, attribute counts and the Chinese texts", async () => {
  await openPage();
  const facts = await browser.run(`return {
    dialogs: [...document.querySelectorAll('#app > dialog')].map((d) => d.id).length,
    last: document.querySelector('#app').lastElementChild.id,
    counts: ['data-i18n', 'data-i18n-placeholder', 'data-i18n-title', 'data-i18n-aria']
      .map((a) => document.querySelectorAll('[' + a + ']').length),
    lang: document.documentElement.lang,
    ready: document.getElementById('global-status').textContent,
    search: document.getElementById('connection-search').placeholder,
  }`);
  assert.deepEqual(facts, { dialogs: 18, last: "toast", counts: [236, 24, 36, 32], lang: "zh-CN",
    ready: "就绪", search: "搜索名称、主机、分组或标签…" });
});

test("a stored English setting re-renders texts, attributes and the select triggers", async () => {
  await openPage({ answers: { load_workbench_state: { schema_version: 1, settings: { language: "English" } } } });
  const facts = await browser.run(`return {
    lang: document.documentElement.lang,
    ready: document.getElementById('global-status').textContent,
    title: document.getElementById('win-minimize').title,
    aria: document.getElementById('connection-search').getAttribute('aria-label'),
    trigger: document.querySelector('#connection-sort').parentElement.querySelector('.ui-select-value').textContent,
    tray: window.__fakeShell.calls.find((c) => c.name === 'sync_tray_language').args.language,
  }`);
  assert.deepEqual(facts, { lang: "en", ready: "Ready", title: "Minimize", aria: "Search connections",
    trigger: "Favorites First", tray: "en" });
});

test("each theme applies its tokens and colour scheme; an unknown one shows the default", async () => {
  const expected = {
    "obsidian-emerald": ["#0a0e10", "dark"], "tokyo-night": ["#16161e", "dark"], dracula: ["#191a21", "dark"],
    "github-dark": ["#0d1117", "dark"], "morning-mist": ["#ffffff", "light"],
    "solarized-light": ["#fdf6e3", "light"], "catppuccin-latte": ["#eff1f5", "light"],
  };
  for (const [theme, [terminal, scheme]] of Object.entries({ ...expected, "from-a-newer-version": expected["obsidian-emerald"] })) {
    await openPage({ answers: { load_workbench_state: { schema_version: 1, settings: { theme } } } });
    const facts = await browser.run(`const root = document.documentElement; return [
      root.dataset.theme, getComputedStyle(root).getPropertyValue('--bg-terminal').trim(),
      getComputedStyle(root).colorScheme, document.querySelector('meta[name="color-scheme"]').content]`);
    const shown = theme in expected ? theme : "obsidian-emerald";
    assert.deepEqual(facts, [shown, terminal, scheme, scheme], theme);
  }
});

test("panel and sidebar widths follow the viewport; a collapsed sidebar stays at 0", async () => {
  const expected = { 1400: [252, 256, 320], 1100: [220, 230, 288], 960: [192, 205, 260] };
  for (const [width, widths] of Object.entries(expected)) {
    await openPage({}, Number(width), 860);
    const facts = await browser.run(`
      document.getElementById('welcome').classList.add('hidden');
      document.getElementById('session-view').classList.remove('hidden');
      const w = (id) => Math.round(document.getElementById(id).getBoundingClientRect().width);
      const sidebar = w('sidebar');
      document.getElementById('app-shell').classList.add('sidebar-collapsed');
      return { inner: innerWidth, widths: [sidebar, w('metrics-panel'), w('files-panel')],
        address: getComputedStyle(document.getElementById('session-address')).display };`);
    assert.equal(facts.inner, Number(width));
    assert.deepEqual(facts.widths, widths, `at ${width} px`);
    // The collapse is a transition: its end is waited for.
    await waitUntil(async () => (await browser.run(
      "return Math.round(document.getElementById('sidebar').getBoundingClientRect().width)")) === 0,
    `the sidebar collapsed at ${width} px`);
    assert.equal(facts.address === "none", Number(width) <= 1100, `session address at ${width} px`);
  }
});

test("the select widget: choosing, re-choosing, scripted values and Escape inside a dialog", async () => {
  await openPage();
  const facts = await browser.run(`
    const select = document.getElementById('connection-sort');
    const trigger = select.parentElement.querySelector('.ui-select-trigger');
    const label = () => trigger.querySelector('.ui-select-value').textContent;
    let changes = 0;
    select.addEventListener('change', () => { changes += 1; });
    trigger.click();
    const menu = document.querySelector('.ui-select-menu');
    const options = [...menu.querySelectorAll('.ui-select-option')].map((o) => o.querySelector('.ui-select-opt-text').textContent);
    const expanded = trigger.getAttribute('aria-expanded');
    menu.querySelectorAll('.ui-select-option')[2].click();
    const afterChoice = [select.value, label(), changes, !!document.querySelector('.ui-select-menu')];
    trigger.click();
    document.querySelector('.ui-select-menu .is-selected').click();
    const afterSame = changes;
    select.value = 'recent';
    const scripted = [label(), changes];
    const dialog = document.getElementById('metrics-settings-dialog');
    dialog.showModal();
    const inner = document.getElementById('setting-metrics-interval').parentElement.querySelector('.ui-select-trigger');
    inner.click();
    const menuInDialog = !!dialog.querySelector('.ui-select-menu');
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    const afterEscape = [!!document.querySelector('.ui-select-menu'), dialog.open];
    dialog.close();
    return { options, expanded, afterChoice, afterSame, scripted, menuInDialog, afterEscape };`);
  assert.deepEqual(facts, {
    options: ["收藏优先", "按名称", "按分组", "最近更新"], expanded: "true",
    afterChoice: ["group", "按分组", 1, false], afterSame: 1, scripted: ["最近更新", 1],
    menuInDialog: true, afterEscape: [false, true],
  });
});

test("a failed connection list shows its raw text as text, never as markup", async () => {
  const hostile = `本地存储错误：<img src=x onerror="window.__owned=1">`;
  await openPage({ failures: { list_connections: hostile } });
  const facts = await browser.run(`const toast = document.getElementById('toast'); return [
    toast.textContent, toast.querySelector('img') === null, toast.classList.contains('error'),
    toast.classList.contains('visible'), window.__owned === undefined]`);
  assert.deepEqual(facts, [hostile, true, true, true, true]);
});

test("after a failed restore nothing is saved and one error toast says so", async () => {
  await openPage({ failures: { load_workbench_state: "本地存储错误：工作台配置来自更新版本，请先升级应用" } });
  const facts = await browser.run(`const toast = document.getElementById('toast'); return [
    toast.textContent, toast.classList.contains('error'), document.documentElement.dataset.theme]`);
  assert.match(facts[0], /不会保存/);
  assert.match(facts[0], /工作台配置来自更新版本/);
  assert.equal(facts[1], true);
  assert.equal(facts[2], "obsidian-emerald");
  assert.ok(!(await calls()).includes("save_workbench_state"));
});

test("Chinese texts are drawn with glyphs of their own, never as boxes", async () => {
  await openPage();
  assertNoBoxes(await browser.run(CHINESE_GLYPHS_SCRIPT));
});
