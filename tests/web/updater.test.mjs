// The updater view in a real web view against the scripted stand-in shell:
// release notes and versions from the feed shown as text, the download's
// progress to the ready state, and a failed check from the settings
// dialog's button. With VELKANTER_SCREENSHOT_DIR set the tests leave
// screenshots of the dialog there.

import assert from "node:assert/strict";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { pageHelpers } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const { openPage, snap } = pageHelpers(suite);

const NO_AUTO_CHECK = { schema_version: 1, settings: { auto_check_updates: false } };

const dialogFacts = () => browser.run(`
  const box = document.getElementById('updater-status-box');
  const shown = (id) => !document.getElementById(id).classList.contains('hidden');
  return {
    open: document.getElementById('update-dialog').open,
    tone: box.className,
    status: [...box.children].map((child) => child.tagName.toLowerCase() + ':' + child.textContent),
    latest: document.getElementById('updater-latest-ver').textContent,
    notes: shown('updater-notes-wrap') ? document.getElementById('updater-notes').textContent : null,
    buttons: ['updater-recheck-btn', 'updater-download-btn', 'updater-install-btn'].filter(shown),
    warning: shown('updater-session-warn'),
    pill: document.getElementById('update-status-pill').textContent,
    pillAccent: document.getElementById('update-status-pill').classList.contains('has-update'),
    markup: document.querySelectorAll('#update-dialog img, #update-dialog script, #update-status-pill *').length,
    ran: window.__pwned === undefined ? null : window.__pwned,
  };`);

test("the feed's notes and version show as text, and a download runs to the ready state", async () => {
  const notes = "修复若干问题\n<img src=x onerror=\"window.__pwned=1\">";
  const version = "1.4.0<img src=x onerror=window.__pwned=2>";
  await openPage({
    answers: { load_workbench_state: NO_AUTO_CHECK, app_version: "1.3.3" },
    updater: {
      check: { handle: 5, currentVersion: "1.3.3", version, notes },
      download: [{ event: "started", contentLength: 4096 }, { event: "progress", chunkLength: 4096 },
        { event: "finished" }],
    },
  });
  await browser.run("document.getElementById('update-status-pill').click()");
  await waitUntil(async () => (await dialogFacts()).tone.includes("is-accent"), "the release in the dialog");
  let facts = await dialogFacts();
  assert.deepEqual(facts, {
    open: true,
    tone: "updater-status-box is-accent",
    status: [`strong:发现可用新版本 v${version}`,
      "span:已通过签名端点发现发布版本，点击“下载更新”将自动拉取安装包并校验签名。"],
    latest: `v${version}`,
    notes,
    buttons: ["updater-recheck-btn", "updater-download-btn"],
    warning: false,
    pill: `新版本 v${version}`,
    pillAccent: true,
    markup: 0,
    ran: null,
  });
  await snap("updater-available-zh");

  await browser.run("document.getElementById('updater-download-btn').click()");
  await waitUntil(async () => (await dialogFacts()).buttons.includes("updater-install-btn"), "the ready state");
  facts = await dialogFacts();
  assert.equal(facts.tone, "updater-status-box is-ok");
  assert.deepEqual(facts.status, ["strong:更新包已下载并完成签名校验", "span:点击“安装并重启”以应用新版本更新。"]);
  assert.equal(facts.warning, false, "no tab is open");
  assert.equal(facts.pill, `更新就绪 v${version}`);
  assert.equal(facts.ran, null);
  await snap("updater-ready-zh");
  const calls = await browser.run(
    "return window.__fakeShell.calls.filter((c) => c.name.startsWith('updater:')).map((c) => [c.name, c.args])");
  assert.deepEqual(calls, [["updater:check", { timeoutMs: 15000 }], ["updater:download", { handle: 5 }]]);
});

test("the settings dialog's button opens the dialog over it and shows a failed check", async () => {
  const failure = "网络请求失败：Could not resolve host: github.com";
  await openPage({ answers: { load_workbench_state: NO_AUTO_CHECK }, updater: { checkFailure: failure } });
  await browser.run("document.getElementById('open-settings').click()");
  await browser.run("document.getElementById('settings-check-update-btn').click()");
  await waitUntil(async () => (await dialogFacts()).tone.includes("is-error"), "the failed check");
  const facts = await dialogFacts();
  assert.deepEqual(facts.status, [`span:检查更新失败：${failure}`]);
  assert.deepEqual(facts.buttons, ["updater-recheck-btn"]);
  assert.equal(facts.pill, "v1.3.3");
  assert.equal(await browser.run("return document.getElementById('settings-dialog').open"), true,
    "the settings dialog stays open underneath");
  await snap("updater-failed-zh");
});
