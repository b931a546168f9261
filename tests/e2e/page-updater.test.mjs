// The updater in the real program, which has no network here: the
// automatic check after start-up fails without a word, and the dialog
// opened from the version pill shows the failed check plainly, with the
// button that tries again. With VELKANTER_SCREENSHOT_DIR set the test leaves
// the dialog's screenshots in both languages there.

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startSession, waitFor } from "../harness/driver.mjs";

const run = (session, script, args = []) => session.execute(script, args);

let session;
after(async () => {
  if (session) await session.close();
});

async function snap(name) {
  const dir = process.env.VELKANTER_SCREENSHOT_DIR;
  if (!dir) return;
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

async function updaterChecks() {
  const answer = await session.invoke("plugin:velkanter-test|calls");
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value.filter((call) => call.cmd === "plugin:updater|check").length;
}

const facts = () => run(session, `
  const box = document.getElementById('updater-status-box');
  const toast = document.getElementById('toast');
  return {
    open: document.getElementById('update-dialog').open,
    tone: box.className,
    status: box.textContent,
    recheck: !document.getElementById('updater-recheck-btn').classList.contains('hidden'),
    download: !document.getElementById('updater-download-btn').classList.contains('hidden'),
    pill: document.getElementById('update-status-pill').textContent,
    pillAccent: document.getElementById('update-status-pill').classList.contains('has-update'),
    toast: toast.classList.contains('visible') ? toast.textContent : null,
  };`);

test("without a network the automatic check stays silent and the dialog shows the failed check", async () => {
  session = await startSession();
  await session.untilInPage(
    "return document.querySelector('#connection-list .empty-connections, #connection-list [data-profile]')",
    "the start-up to reach the connection list");
  // The stored default checks by itself 2.5 s after start-up.
  await waitFor(async () => (await updaterChecks()) === 1, "the automatic check");
  const quiet = await facts();
  assert.equal(quiet.open, false);
  assert.equal(quiet.toast, null, "no message for the automatic check");
  assert.equal(quiet.pill, "v1.3.3");
  assert.equal(quiet.pillAccent, false);

  await session.clickOn("#update-status-pill");
  await waitFor(async () => (await facts()).tone.includes("is-error"), "the failed check in the dialog");
  const failed = await facts();
  assert.equal(failed.open, true);
  assert.match(failed.status, /^检查更新失败：网络请求/);
  assert.equal(failed.recheck, true);
  assert.equal(failed.download, false);
  assert.equal(failed.pill, "v1.3.3");
  await snap("updater-program-zh-CN");

  const before = await updaterChecks();
  await session.clickOn("#updater-recheck-btn");
  await waitFor(async () => (await updaterChecks()) === before + 1, "the check asked again");
  await waitFor(async () => (await facts()).tone.includes("is-error"), "the second failed check");

  await session.clickOn("#update-dialog .dialog-actions .close-dialog");
  await waitFor(async () => !(await facts()).open, "the dialog closed");
  await session.close();
  session = null;
});

test("in English the failed check reads in English around the service's own text", async () => {
  session = await startSession({
    prepare: (dirs) => writeFileSync(join(dirs.data, "workbench.json"), JSON.stringify({
      schema_version: 1, settings: { language: "en", auto_check_updates: false },
    })),
  });
  await session.untilInPage(
    "return document.querySelector('#connection-list .empty-connections, #connection-list [data-profile]')",
    "the start-up to reach the connection list");
  await session.clickOn("#update-status-pill");
  await waitFor(async () => (await facts()).tone.includes("is-error"), "the failed check in the dialog");
  const failed = await facts();
  assert.match(failed.status, /^Failed to check for updates: 网络请求/);
  assert.equal(await updaterChecks(), 1, "only the check the user asked for");
  await snap("updater-program-en");
});
