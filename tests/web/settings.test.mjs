// The settings dialogs in a real web view against the scripted stand-in
// shell: theme and language previewed and put back on cancel, a save that
// re-renders the page's texts and stores the record, the privilege note, and
// the metrics settings' thresholds. With VELKANTER_SCREENSHOT_DIR set the
// tests leave screenshots of the dialog in both languages there.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { pageHelpers } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const { openPage, snap } = pageHelpers(suite);

const argsOf = (name) => browser.run(
  "return window.__fakeShell.calls.filter((c) => c.name === arguments[0]).map((c) => c.args)", name);

// Chooses an option through the select widget, as a user does.
const CHOOSE = `
  const choose = (id, value) => {
    const select = document.getElementById(id);
    select.parentElement.querySelector('.ui-select-trigger').click();
    document.querySelector('.ui-select-menu .ui-select-option[data-value="' + CSS.escape(value) + '"]').click();
  };`;

const pageFacts = () => browser.run(`
  const dialog = document.getElementById('settings-dialog');
  return {
    open: dialog.open,
    lang: document.documentElement.lang,
    theme: document.documentElement.getAttribute('data-theme'),
    title: dialog.querySelector('h2').textContent,
    gear: document.getElementById('open-settings').title,
    themeLabel: document.getElementById('setting-theme').parentElement.querySelector('.ui-select-value').textContent,
  };`);

const ZH = { lang: "zh-CN", theme: "obsidian-emerald", title: "工作台与终端设置", gear: "工作台与终端设置 (Ctrl+,)" };

test("theme and language are previewed while the dialog is open and put back by cancel and the close button", async () => {
  await openPage();
  for (const closer of [".dialog-actions-right .close-dialog", ".dialog-heading .close-dialog"]) {
    await browser.run("document.getElementById('open-settings').click()");
    await browser.run(`${CHOOSE} choose('setting-language', 'en'); choose('setting-theme', 'solarized-light');`);
    const preview = await pageFacts();
    assert.deepEqual(preview, {
      open: true, lang: "en", theme: "solarized-light", title: "Workbench & Terminal Settings",
      gear: "Workbench & Terminal Settings (Ctrl+,)", themeLabel: "Solarized Light (Warm Cream)",
    });
    assert.equal((await argsOf("sync_tray_language")).at(-1).language, "en", "the tray follows the preview");
    await browser.run("document.querySelector('#settings-dialog').querySelector(arguments[0]).click()", closer);
    // The dialog's close event, which puts the stored ones back, comes in a later turn.
    await waitUntil(async () => (await pageFacts()).lang === "zh-CN", "the stored language back");
    const after = await pageFacts();
    assert.deepEqual({ ...after, themeLabel: undefined }, { ...ZH, open: false, themeLabel: undefined });
    assert.equal((await argsOf("sync_tray_language")).at(-1).language, "zh-CN");
  }
  await sleep(200);
  assert.deepEqual(await argsOf("save_workbench_state"), [], "cancelling writes nothing");
});

test("Ctrl+, opens the dialog; saving re-renders the texts, tells the tray and stores the record", async () => {
  await openPage({ answers: { load_workbench_state: {
    schema_version: 1, settings: { font_family: "Comic Sans", font_size: 18, copy_on_select: false },
  } } });
  await browser.run(
    "document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', code: 'Comma', ctrlKey: true, bubbles: true, cancelable: true }))");
  const opened = await browser.run(`return {
    open: document.getElementById('settings-dialog').open,
    font: document.getElementById('setting-font-family').value,
    size: document.getElementById('setting-font-size').value,
    themes: [...document.getElementById('setting-theme').options].map((o) => o.value),
    fonts: [...document.getElementById('setting-font-family').options].map((o) => o.textContent),
    note: document.getElementById('settings-priv-note').classList.contains('hidden'),
  }`);
  assert.deepEqual(opened, {
    open: true, font: '"Cascadia Mono", Consolas, monospace', size: "18",
    themes: ["obsidian-emerald", "tokyo-night", "dracula", "github-dark", "morning-mist", "solarized-light", "catppuccin-latte"],
    fonts: ["Cascadia Mono", "Consolas", "JetBrains Mono", "Fira Code", "系统等宽"], note: true,
  });
  await snap("settings-zh-CN");
  await browser.run(`${CHOOSE} choose('setting-language', 'en');`);
  const fontsInEnglish = await browser.run(
    "return [...document.getElementById('setting-font-family').options].map((o) => o.textContent).at(-1)");
  assert.equal(fontsInEnglish, "System Monospace", "the dialog's own lists follow the preview");
  await snap("settings-en");
  await browser.run(`${CHOOSE} choose('setting-theme', 'dracula');
    document.getElementById('setting-font-size').value = '';
    document.getElementById('setting-connect-timeout').value = '';
    document.getElementById('setting-copy-on-select').checked = true;
    document.querySelector('#settings-form button[type=submit]').click();`);
  const saved = await pageFacts();
  assert.deepEqual({ ...saved, themeLabel: undefined }, {
    open: false, lang: "en", theme: "dracula", title: "Workbench & Terminal Settings",
    gear: "Workbench & Terminal Settings (Ctrl+,)", themeLabel: undefined,
  });
  assert.equal(await browser.run("return document.getElementById('toast').textContent"), "Workbench settings saved");
  await waitUntil(async () => (await argsOf("save_workbench_state")).length > 0, "the debounced save");
  const stored = (await argsOf("save_workbench_state")).at(-1).workbenchState.settings;
  assert.equal(stored.language, "en");
  assert.equal(stored.theme, "dracula");
  assert.equal(stored.font_size, 14, "an emptied size stores the default");
  assert.equal(stored.connect_timeout_secs, 15);
  assert.equal(stored.font_family, '"Cascadia Mono", Consolas, monospace');
  assert.equal(stored.copy_on_select, true);
  assert.equal((await argsOf("sync_tray_language")).at(-1).language, "en");
});

test("the privilege note when the program runs elevated", async () => {
  const cases = [
    [{ is_elevated: true, uac_split_token: true, can_deelevate: true }, "提示：当前整个 Velkanter 正以管理员模式运行"],
    [{ is_elevated: true, uac_split_token: false, can_deelevate: false }, "提示：检测到当前 Windows 账户未启用 UAC"],
  ];
  for (const [status, start] of cases) {
    await openPage({ answers: { elevation_status: status } });
    const note = await browser.run(`document.getElementById('open-settings').click();
      const note = document.getElementById('settings-priv-note');
      return [note.classList.contains('hidden'), note.textContent];`);
    assert.equal(note[0], false);
    assert.ok(note[1].startsWith(start), note[1]);
  }
});

test("the metrics settings: an interval off the list saves as 2, danger stays above warning", async () => {
  await openPage({ answers: { load_workbench_state: { schema_version: 1, settings: { metrics_interval_secs: 3 } } } });
  const opened = await browser.run(`document.getElementById('metrics-customize-btn').click();
    return [document.getElementById('metrics-settings-dialog').open, document.getElementById('setting-metrics-interval').value];`);
  assert.deepEqual(opened, [true, ""]);
  await browser.run(`
    document.getElementById('setting-metrics-warn').value = '95';
    document.getElementById('setting-metrics-danger').value = '90';
    document.getElementById('setting-vis-swap').checked = false;
    document.querySelector('#metrics-settings-form button[type=submit]').click();`);
  await waitUntil(async () => (await argsOf("save_workbench_state")).length > 0, "the debounced save");
  const stored = (await argsOf("save_workbench_state")).at(-1).workbenchState.settings;
  assert.equal(stored.metrics_interval_secs, 2);
  assert.equal(stored.metrics_warn_percent, 95);
  assert.equal(stored.metrics_danger_percent, 96);
  assert.equal(stored.metrics_visible.swap, false);
  assert.equal(await browser.run("return document.getElementById('metrics-settings-dialog').open"), false);
  assert.equal(await browser.run("return document.getElementById('toast').textContent"), "主机遥测显示设置已保存");
});
