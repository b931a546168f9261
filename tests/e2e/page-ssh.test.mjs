// The page against a real sshd on loopback: a history entry re-run into the
// terminal, a snippet with a variable, and the automatic reconnection after
// the server was stopped (by its process id) and started again on its port.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startSession, waitFor } from "../harness/driver.mjs";
import { answerOf, sshdMissing, startSshd, trustedKeyProfile } from "../harness/sshd.mjs";
import { endAll, pageScripts } from "../harness/window_tests.mjs";

const missing = sshdMissing();
let sshd;
let session;

before(async () => {
  if (missing) return;
  sshd = await startSshd();
  session = await startSession();
});

after(() => endAll({ session, sshd }));

const { run, textOf } = pageScripts(() => session);
const click = (selector) => run("document.querySelector(arguments[0]).click(); return true", [selector]);
const terminalText = () => run("return window.__velkanterTest.terminalText()");
const isHidden = (selector) => run("return document.querySelector(arguments[0]).classList.contains('hidden')", [selector]);
const readWorkbench = () => JSON.parse(readFileSync(join(session.dirs.data, "workbench.json"), "utf8"));
const activeTabId = () => run("const b = document.querySelector('#tabbar .session-tab.active [data-activate]'); return b ? b.dataset.activate : null");

const typeInto = (selector, text) => session.sendKeys(selector, text);
const typeInTerminal = (text) => typeInto(".terminal-host:not(.hidden) .xterm-helper-textarea", text);

const answer = (name, args) => answerOf(session, name, args);

test("an SSH tab: history re-run, a snippet with a variable, and reconnection after the server came back",
  { skip: missing }, async () => {
    const profile = await trustedKeyProfile(session, sshd, "fixture");
    await click(`[data-profile="${profile.id}"] .connection-open`);
    await waitFor(async () => (await textOf("#session-status-badge")) === "已连接", "the connected tab");
    await typeInTerminal("echo before-$((40+2))\uE007");
    await waitFor(async () => (await terminalText()).includes("before-42"), "the first output");

    // the history dialog re-runs the typed line
    await typeInto("#quick-command-input", "\uE009h\uE000");
    await waitFor(() => run("return document.getElementById('history-dialog').open"), "the history dialog");
    await typeInto("#history-search", "\uE007");
    await waitFor(async () => ((await terminalText()).match(/before-42/g) || []).length >= 2, "the re-run's output");

    // a snippet with a variable runs with the value typed into its field
    await run(`document.getElementById('open-snippets').click();
      document.getElementById('new-snippet-btn').click();
      document.getElementById('snippet-name').value = 'greet';
      document.getElementById('snippet-command').value = 'echo hello-{who}-done';
      document.getElementById('snippet-form').requestSubmit();
      return true;`);
    await click("#snippet-list .snippet-card:first-child [data-snippet-run]");
    await waitFor(() => run("return document.getElementById('snippet-vars-dialog').open"), "the variables dialog");
    await typeInto('#vars-fields input[data-var-name="who"]', "velkanter\uE007");
    await waitFor(async () => (await terminalText()).includes("hello-velkanter-done"), "the snippet's output");
    await waitFor(() => readWorkbench().history.length >= 3, "the saved history");
    assert.deepEqual(readWorkbench().history.slice(0, 3).map((entry) => [entry.command, entry.server_name]), [
      ["echo hello-velkanter-done", "fixture"], ["echo before-$((40+2))", "fixture"], ["echo before-$((40+2))", "fixture"],
    ]);

    // the server goes away with the tab open
    const oldId = await activeTabId();
    await sshd.stop();
    // The countdowns last 2 and 4 seconds: what they show is read inside the
    // page, in the turn in which it shows.
    const countdown = await session.untilInPage(`
      const hidden = (selector) => document.querySelector(selector).classList.contains('hidden');
      return !hidden('#reconnect-banner') && { button: hidden('#reconnect-btn'),
        badge: document.getElementById('session-status-badge').textContent,
        text: document.getElementById('reconnect-status-text').textContent };`, "the reconnect banner");
    assert.equal(countdown.button, false);
    assert.equal(countdown.badge, "已断开");
    assert.match(countdown.text, /2 秒后自动重连（第 1\/3 次）/);
    await waitFor(async () => (await terminalText()).includes("[连接中断] 2 秒后尝试第 1/3 次自动重连…"), "the first attempt line");
    await session.untilInPage(`return /4 秒后自动重连（第 2\\/3 次）/.test(
      document.getElementById('reconnect-status-text').textContent);`, "the second countdown");
    await waitFor(async () => (await terminalText()).includes("[重连失败]"), "the failed first attempt");
    await waitFor(async () => (await terminalText()).includes("[连接中断] 4 秒后尝试第 2/3 次自动重连…"), "the second attempt line");

    // back on the same port: the tab returns under a new id with its output
    await sshd.start();
    await waitFor(async () => (await terminalText()).includes("[已重新连接]"), "the reconnected line", 30000);
    const newId = await activeTabId();
    assert.notEqual(newId, oldId);
    assert.ok((await terminalText()).includes("before-42"));
    assert.equal(await textOf("#session-status-badge"), "已连接");
    assert.equal(await isHidden("#reconnect-banner"), true);
    // the new session's own events have come by the time the next line is typed
    await typeInTerminal("echo settled-$((3+4))\uE007");
    await waitFor(async () => (await terminalText()).includes("settled-7"), "output after the reconnection");
    assert.equal(await textOf("#global-status"), "已重连");
    const oldStatus = await session.invoke("session_status", { sessionId: oldId });
    assert.equal(oldStatus.ok, false, "the old session is disconnected");
    await typeInTerminal("echo after-$((2+3))\uE007");
    await waitFor(async () => (await terminalText()).includes("after-5"), "output of the new session");
  });
