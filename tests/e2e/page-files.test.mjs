// The files panel and the remote text editor against a real sshd on
// loopback, as a new user works them: into a directory and back, a new file
// and folder, a rename, permissions that keep a sticky bit, an edit saved
// with Ctrl+S (backup beside it, CRLF kept), a delete, and a listing error
// with its retry.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startSession, waitFor } from "../harness/driver.mjs";
import { answerOf, sshdMissing, startSshd, trustedKeyProfile } from "../harness/sshd.mjs";
import { startKeyring } from "../harness/session_fixtures.mjs";
import { endAll, pageScripts } from "../harness/window_tests.mjs";

const missing = sshdMissing();
let sshd;
let session;
let work;
let keyring;

before(async () => {
  if (missing) return;
  // connect looks for a saved passphrase: a keyring of our own answers, so
  // that none is started on the shared bus for the suites after this one.
  keyring = await startKeyring();
  sshd = await startSshd();
  session = await startSession();
  work = mkdtempSync(join(tmpdir(), "velkanter-e2e-files-"));
  mkdirSync(join(work, "inner"));
  writeFileSync(join(work, "inner", "deep.txt"), "deep\n");
  mkdirSync(join(work, "sticky"));
  chmodSync(join(work, "sticky"), 0o1777);
  writeFileSync(join(work, "crlf.txt"), "alpha\r\nbeta\r\n");
});

after(() => endAll({ session, sshd, keyring, work }));

const { run, textOf } = pageScripts(() => session);
const rowNames = () => run("return [...document.querySelectorAll('.file-container:not(.hidden) .file-row')].map((row) => row.dataset.name)");

const answer = (name, args) => answerOf(session, name, args);

async function typeInto(selector, text) {
  const element = await session.findCss(selector);
  await session.command("POST", `/element/${element}/value`, { text });
}

async function screenshot(name) {
  const dir = process.env.VELKANTER_SCREENSHOT_DIR;
  if (!dir) return;
  const png = await session.screenshot();
  writeFileSync(join(dir, `${name}.png`), Buffer.from(png, "base64"));
}

async function listPath(path) {
  await run("const input = document.getElementById('remote-path'); input.value = ''; return true");
  await typeInto("#remote-path", `${path}\uE007`);
}

// The menu of a row (or of the empty area when `path` is null), opened as a
// right click does; the item runs after the script has answered, since its
// prompt would hold the script.
async function menuAction(path, action) {
  await run(`const target = arguments[0] === null
      ? document.querySelector('.file-container:not(.hidden) .file-list')
      : document.querySelector('.file-container:not(.hidden) .file-row[data-path="' + arguments[0] + '"]');
    const box = target.getBoundingClientRect();
    target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
      clientX: box.left + 20, clientY: box.bottom - 4 }));
    return true;`, [path]);
  await waitFor(() => run("return !document.getElementById('file-context-menu').classList.contains('hidden')"), "the context menu");
  await run("const item = document.querySelector('#file-context-menu [data-action=\"' + arguments[0] + '\"]'); setTimeout(() => item.click(), 0); return true", [action]);
}

async function answerPrompt(text) {
  await waitFor(async () => {
    try {
      await session.command("GET", "/alert/text");
      return true;
    } catch {
      return false;
    }
  }, "the prompt");
  await session.command("POST", "/alert/text", { text });
  await session.command("POST", "/alert/accept", {});
}

async function openTab() {
  const profile = await trustedKeyProfile(session, sshd, "files");
  await run(`document.querySelector('[data-profile="${profile.id}"] .connection-open').click(); return true`);
  await waitFor(async () => (await textOf("#session-status-badge")) === "已连接", "the connected tab");
  // The first listing shows the login directory.
  await waitFor(async () => (await run("return document.getElementById('remote-path').value")) === "/root", "the login directory");
}

test("the files panel and the editor on a real server", { skip: missing }, async () => {
  await openTab();

  // into a directory and back up
  await listPath(work);
  await waitFor(async () => JSON.stringify(await rowNames()) === JSON.stringify(["inner", "sticky", "crlf.txt"]), "the listing");
  await run(`document.querySelector('.file-name.directory[data-path="${work}/inner"]').click(); return true`);
  await waitFor(async () => JSON.stringify(await rowNames()) === JSON.stringify(["deep.txt"]), "the inner listing");
  assert.equal(await run("return document.getElementById('remote-path').value"), `${work}/inner`);
  await run("document.getElementById('parent-directory').click(); return true");
  await waitFor(async () => (await rowNames()).length === 3, "back in the work directory");

  // a new file and a new folder from the empty area's menu
  await menuAction(null, "new-file");
  await answerPrompt("note.txt");
  await waitFor(() => existsSync(join(work, "note.txt")), "the new file on the server");
  await menuAction(null, "new-dir");
  await answerPrompt("docs");
  await waitFor(() => existsSync(join(work, "docs")) && statSync(join(work, "docs")).isDirectory(), "the new folder");
  await waitFor(async () => (await rowNames()).includes("note.txt") && (await rowNames()).includes("docs"), "both listed");

  // rename
  await menuAction(`${work}/note.txt`, "rename");
  await answerPrompt("renamed.txt");
  await waitFor(() => existsSync(join(work, "renamed.txt")) && !existsSync(join(work, "note.txt")), "the rename");
  await waitFor(async () => (await rowNames()).includes("renamed.txt"), "the renamed row");
  await screenshot("files-panel");

  // permissions: the sticky directory shows and keeps 1777
  await menuAction(`${work}/sticky`, "chmod");
  await waitFor(() => run("return document.getElementById('chmod-dialog').open"), "the chmod dialog");
  assert.equal(await run("return document.getElementById('chmod-octal').value"), "1777");
  await screenshot("files-chmod");
  await run("document.getElementById('chmod-form').requestSubmit(); return true");
  await waitFor(() => run("return !document.getElementById('chmod-dialog').open"), "the dialog closed");
  assert.equal(statSync(join(work, "sticky")).mode & 0o7777, 0o1777);

  // edit and save with Ctrl+S: the server's file changes, a backup appears,
  // CRLF stays
  await menuAction(`${work}/crlf.txt`, "edit");
  await waitFor(() => run("return document.getElementById('editor-dialog').open"), "the editor");
  assert.equal(await run("return document.getElementById('file-editor').value"), "alpha\nbeta\n");
  await run("const area = document.getElementById('file-editor'); area.focus(); area.setSelectionRange(area.value.length, area.value.length); return true");
  await typeInto("#file-editor", "gamma");
  await screenshot("files-editor");
  await typeInto("#file-editor", "\uE009s\uE000");
  await waitFor(() => run("return !document.getElementById('editor-dialog').open"), "the editor closed after saving");
  assert.equal(readFileSync(join(work, "crlf.txt"), "utf8"), "alpha\r\nbeta\r\ngamma");
  const backups = readdirSync(work).filter((name) => name.startsWith("crlf.txt.bak."));
  assert.equal(backups.length, 1);
  assert.equal(readFileSync(join(work, backups[0]), "utf8"), "alpha\r\nbeta\r\n");

  // delete through the confirmation dialog
  await menuAction(`${work}/renamed.txt`, "delete");
  await waitFor(() => run("return document.getElementById('confirm-delete-dialog').open"), "the delete dialog");
  assert.equal(await textOf("#delete-target-path"), `${work}/renamed.txt`);
  await run("document.getElementById('confirm-delete-btn').click(); return true");
  await waitFor(() => !existsSync(join(work, "renamed.txt")), "the file gone from the server");
  await waitFor(async () => !(await rowNames()).includes("renamed.txt"), "the row gone");

  // a listing error shows its block and retry; the retry lists the last
  // good directory again
  await listPath(`${work}/missing`);
  await waitFor(async () => (await textOf(".file-container:not(.hidden) .file-error")) !== null, "the error block");
  assert.match(await textOf(".file-container:not(.hidden) .file-error"), /文件读取失败.*SFTP 错误：No such file/);
  await screenshot("files-error");
  await run("document.querySelector('.file-container:not(.hidden) .retry-files').click(); return true");
  await waitFor(async () => (await rowNames()).includes("crlf.txt"), "the listing after the retry");
});
