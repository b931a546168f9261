// A download whose server connection is cut under it, against a real sshd
// behind a loopback relay: the transfer fails, the tab reconnects under a
// new session, and the queue's retry goes on that session, continuing the
// partial file, so that the file arrives whole.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startSession, waitFor } from "../harness/driver.mjs";
import { answerOf, sshdMissing, startSshd, trustedKeyProfile } from "../harness/sshd.mjs";
import { startKeyring } from "../harness/session_fixtures.mjs";
import { digest, endAll, pageScripts } from "../harness/window_tests.mjs";
import { startThrottleProxy } from "./throttle_proxy.mjs";

const missing = sshdMissing();
const SIZE = 24 << 20;
let sshd;
let proxy;
let session;
let keyring;
let work;

before(async () => {
  if (missing) return;
  keyring = await startKeyring();
  sshd = await startSshd();
  proxy = await startThrottleProxy(sshd.port);
  session = await startSession();
  work = mkdtempSync(join(tmpdir(), "velkanter-e2e-retry-"));
  mkdirSync(join(work, "local"));
  mkdirSync(join(work, "remote"));
  // A pattern that differs from block to block: a piece written twice or
  // at the wrong offset changes the digest.
  const out = Buffer.alloc(SIZE);
  for (let offset = 0; offset < SIZE; offset += 4096) out.fill(`block ${offset};`, offset, offset + 4096);
  writeFileSync(join(work, "remote", "cut.iso"), out);
});

after(() => endAll({ session, proxy, sshd, keyring, work }));

const { run, textOf } = pageScripts(() => session);
const activeTabId = () => run("const b = document.querySelector('#tabbar .session-tab.active [data-activate]'); return b ? b.dataset.activate : null");
const queueRows = () => run(`return [...document.querySelectorAll('#transfer-list .transfer-row')].map((row) => ({
  id: row.dataset.transferId, name: row.querySelector('.transfer-title strong').textContent,
  state: row.querySelector('.transfer-state-pill').textContent }));`);

test("retry of a download cut under it goes on the tab's new session and ends with the whole file", { skip: missing }, async () => {
  const profile = await trustedKeyProfile(session, { ...sshd, port: proxy.port }, "retry");
  await run(`document.querySelector('[data-profile="${profile.id}"] .connection-open').click(); return true`);
  await waitFor(async () => (await textOf("#session-status-badge")) === "已连接", "the connected tab");
  const oldId = await activeTabId();

  const localPath = join(work, "local", "cut.iso");
  const remotePath = join(work, "remote", "cut.iso");
  proxy.limit(2 << 20);
  const started = await answerOf(session, "enqueue_transfer", {
    sessionId: oldId, direction: "download", localPath, remotePath, conflictPolicy: "overwrite",
  });
  const partial = `${localPath}.qvx.part`;
  await waitFor(() => existsSync(partial) && statSync(partial).size >= 2 << 20, "part of the file on disk", 30000);

  // the server's connection goes; the tab comes back under a new session
  proxy.cut();
  await waitFor(async () => {
    const id = await activeTabId();
    return id !== oldId && (await textOf("#session-status-badge")) === "已连接";
  }, "the reconnected tab", 30000);
  const newId = await activeTabId();
  await session.clickOn("#transfer-status-pill");
  await waitFor(() => run("return document.getElementById('transfer-dialog').open"), "the queue dialog");
  await waitFor(async () => (await queueRows()).some((row) => row.id === started.id && row.state === "失败"), "the failed row");
  const kept = statSync(partial).size;
  assert.ok(kept > 0 && kept < SIZE, `${kept} bytes kept`);

  proxy.unlimited();
  await session.clickOn(`[data-tx-resume="${started.id}"]`);
  await waitFor(async () => {
    const rows = await queueRows();
    return rows.length === 1 && rows[0].id !== started.id && rows[0].state === "已完成";
  }, "the retried download in the failed one's place", 60000);
  assert.equal(digest(localPath), digest(remotePath));
  assert.equal(existsSync(partial), false);
  const retried = (await answerOf(session, "list_transfers", {})).find((item) => item.id !== started.id);
  assert.equal(retried.session_id, newId);
  assert.equal(retried.conflict_policy, "resume");
  assert.equal(retried.local_path, localPath);
});
