// The idle benchmark: the CPU time that the real program and its web
// processes take while the window sits still, with no tab, with one
// connected SSH tab (terminal, files panel, metrics panel), and with each
// long list open: a folder of many files, the transfer queue, the processes.
// bench/idle sets up the display, the session bus and the keyring and
// starts this.

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, waitFor } from "../tests/harness/driver.mjs";
import { answerOf, startSshd, trustedKeyProfile } from "../tests/harness/sshd.mjs";
import { startKeyring } from "../tests/harness/session_fixtures.mjs";
import { descendants } from "../tests/harness/processes.mjs";

const seconds = Number(process.env.BENCH_IDLE_SECONDS || 30);
const fileCount = Number(process.env.BENCH_IDLE_FILES || 400);
const transferCount = Number(process.env.BENCH_IDLE_TRANSFERS || 60);
// Time for what a change started (a listing, the first metrics samples, a
// dialog's opening) to settle before the window is left alone.
const settleMs = 5000;
const goalPercent = 5;
const shots = process.env.BENCH_IDLE_SCREENSHOTS;
const log = (...parts) => console.error("[bench-idle]", ...parts);

// utime + stime, in clock ticks (100 a second here), of every process below
// the driver (the program, its web processes), by process name.
function cpuTicks(session) {
  const byName = {};
  for (const { pid } of descendants(session.webdriver.driver.pid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      byName[name] = (byName[name] || 0) + Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended meanwhile
    }
  }
  return byName;
}

// Percent of one core over `seconds` of a window left alone, in all and by
// process; a process that started meanwhile counts whole.
async function idleShare(session) {
  await sleep(settleMs);
  const before = cpuTicks(session);
  const started = performance.now();
  await sleep(seconds * 1000);
  const after = cpuTicks(session);
  const wall = (performance.now() - started) / 1000;
  const parts = {};
  let total = 0;
  for (const [name, ticks] of Object.entries(after)) {
    const used = (ticks - (before[name] || 0)) / 100;
    parts[name] = (100 * used) / wall;
    total += used;
  }
  return { percent: (100 * total) / wall, parts };
}

async function screenshot(session, name) {
  if (!shots) return;
  const png = await session.screenshot();
  writeFileSync(join(shots, `idle-${name}.png`), Buffer.from(png, "base64"));
}

const run = (session, script, args = []) => session.execute(script, args);

// A loaded machine sets off the CPU alert, whose toasts are frames of their
// own: the measure is of a window with nothing to say.
async function quietAlerts(session) {
  const state = await answerOf(session, "load_workbench_state", {});
  state.settings.alert_rules = [{ id: "alert-cpu", metric: "cpu", threshold: 85, cooldown_secs: 60, enabled: false }];
  await answerOf(session, "save_workbench_state", { workbenchState: state });
}

async function openSshTab(session, sshd) {
  await quietAlerts(session);
  const profile = await trustedKeyProfile(session, sshd, "idle");
  await run(session, `document.querySelector('[data-profile="${profile.id}"] .connection-open').click(); return true`);
  await waitFor(async () => (await run(session, "return document.querySelector('#session-status-badge').textContent")) === "已连接",
    "the connected tab", 30000);
  await waitFor(() => run(session, "return document.querySelectorAll('.file-container:not(.hidden) .file-row').length > 0"),
    "the home folder's rows", 30000);
  return run(session, "return document.querySelector('#tabbar .session-tab.active [data-activate]').dataset.activate");
}

// The panel draws only the rows in view: the folder is shown once its first
// entry is.
async function listFolder(session, path) {
  await run(session, "const input = document.getElementById('remote-path'); input.value = arguments[0]; "
    + "input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true", [path]);
  await waitFor(() => run(session, "return !!document.querySelector('.file-container:not(.hidden) .file-row[data-name=\"entry-00000.log\"]')"),
    "the folder's rows", 60000);
}

// Small uploads through the queue, all finished, then the queue dialog open.
async function fillTransferQueue(session, sessionId, localDir, remoteDir) {
  const ids = [];
  for (let i = 0; i < transferCount; i += 1) {
    const item = await answerOf(session, "enqueue_transfer", { sessionId, direction: "upload",
      localPath: join(localDir, `f${i}.txt`), remotePath: `${remoteDir}/f${i}.txt`, conflictPolicy: "overwrite" });
    ids.push(item.id);
  }
  await waitFor(async () => {
    const list = await answerOf(session, "list_transfers", {});
    const ours = list.filter((item) => ids.includes(item.id));
    return ours.length === ids.length && ours.every((item) => ["completed", "failed", "cancelled"].includes(item.status));
  }, "the uploads' end", 120000, 250);
  await run(session, "document.getElementById('transfer-status-pill').click(); return true");
  await waitFor(() => run(session, "return document.getElementById('transfer-dialog').open"), "the queue dialog");
  await waitFor(async () => (await run(session, "return document.querySelectorAll('#transfer-dialog .transfer-row').length")) >= transferCount,
    "the queue's rows", 30000);
}

async function openProcesses(session) {
  await run(session, "document.querySelector('[data-session-mode=\"ops\"]').click(); return true");
  await run(session, "document.querySelector('[data-ops-tab=\"processes\"]').click(); return true");
  await waitFor(async () => (await run(session, "return document.querySelectorAll('#ops-proc-list .ops-table-row').length")) > 10,
    "the process rows", 30000);
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), "velkanter-bench-idle-"));
  const folder = join(work, "many");
  const uploads = join(work, "uploads");
  for (const dir of [folder, uploads, join(work, "uploaded")]) mkdirSync(dir);
  for (let i = 0; i < fileCount; i += 1) writeFileSync(join(folder, `entry-${String(i).padStart(5, "0")}.log`), `${i}\n`);
  for (let i = 0; i < transferCount; i += 1) writeFileSync(join(uploads, `f${i}.txt`), `${i}\n`);

  const keyring = await startKeyring();
  const sshd = await startSshd();
  const session = await startSession();
  const rows = [];
  const measure = async (what, name) => {
    const share = await idleShare(session);
    log(what, JSON.stringify(share.parts, (key, value) => (typeof value === "number" ? Number(value.toFixed(2)) : value)));
    rows.push({ what, percent: share.percent });
    await screenshot(session, name);
  };
  try {
    await measure("no tab", "no-tab");
    const id = await openSshTab(session, sshd);
    await measure("one SSH tab: terminal, files, metrics", "ssh-tab");
    await listFolder(session, folder);
    await measure(`files panel listing ${fileCount} entries`, "files");
    await fillTransferQueue(session, id, uploads, join(work, "uploaded"));
    await measure(`transfer queue open, ${transferCount} rows`, "queue");
    await run(session, "document.getElementById('transfer-dialog').close(); return true");
    await openProcesses(session);
    await measure("processes list", "processes");
  } finally {
    await session.close();
    await sshd.close();
    await keyring.stop();
    rmSync(work, { recursive: true, force: true });
  }
  const width = Math.max(...rows.map((r) => r.what.length));
  console.log(`${"idle window".padEnd(width)}  CPU (% of one core, program + web processes, ${seconds} s)`);
  for (const r of rows) {
    const verdict = r.what === "no tab" ? "" : r.percent <= goalPercent ? "  ok" : `  over the ${goalPercent} % wanted`;
    console.log(`${r.what.padEnd(width)}  ${r.percent.toFixed(2).padStart(7)} %${verdict}`);
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
