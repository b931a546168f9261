// The transfer queue against OpenSSH's sftp (default settings) on the same
// loopback sshd, in one run: one 512 MiB file up and down, the same through
// a proxy that adds a 20 ms round trip, and a directory of 2,000 files of
// 4 KiB up and down (against sftp -r), each the median of three runs taken in
// turn; then what checksum verification adds to a transfer of ours, of one
// large file and of a directory of 200 small files up and down; last the
// large file down and up through the real window, timed inside the page
// (the median of three runs each, every one beside one of sftp's with its
// default settings and one with AES-GCM). The time of an sftp run is that of its batch less that of a batch that only
// connects, as our session is open before the clock starts. Prints one table
// with the ratios (sftp's time to ours; above 1 is faster) and the shortest
// time between two progress events of one transfer.
//   node bench/transfers.mjs <velkanter-command-host>
// Knobs: BENCH_FILE_MIB (512), BENCH_FILES (2000), BENCH_SMALL_FILES (200),
// BENCH_ROUNDS (3), BENCH_ONLY (a comma list of: file, delayed, tree,
// checksum, small, window).

import { execFile, execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startSession, waitFor } from "../tests/harness/driver.mjs";
import { startKeyring } from "../tests/harness/session_fixtures.mjs";
import { startSshd } from "../tests/harness/sshd.mjs";
import { descendants } from "../tests/harness/processes.mjs";
import { median } from "./stats.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const host = process.argv[2];
if (!host) throw new Error("usage: node bench/transfers.mjs <velkanter-command-host>");
const FILE_MIB = Number(process.env.BENCH_FILE_MIB || 512);
const FILES = Number(process.env.BENCH_FILES || 2000);
const SMALL_FILES = Number(process.env.BENCH_SMALL_FILES || 200);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const ONLY = (process.env.BENCH_ONLY || "file,delayed,tree,checksum,small,window").split(",");
const FINAL = new Set(["completed", "failed", "cancelled"]);
// On a processor with AES instructions our connections ask for AES-GCM
// first, sftp for ChaCha20-Poly1305: the window's runs are also set beside
// sftp with that cipher, so that the gain of the cipher is seen apart.
const SAME_CIPHER = ["-c", "aes128-gcm@openssh.com"];
const now = () => Number(process.hrtime.bigint()) / 1e9;

// The native side, kept alive across commands, with its events.
function startHost(dataDir) {
  const child = spawn(host, ["--events"], { env: { ...process.env, VELKANTER_DATA_DIR: dataDir },
    stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const listeners = new Set();
  lines.on("line", (line) => {
    const message = JSON.parse(line);
    if ("event" in message) {
      for (const listener of listeners) listener(message.event, message.payload, message.at);
    } else {
      waiting.shift()(message);
    }
  });
  return {
    call(name, args) {
      return new Promise((resolve, reject) => {
        waiting.push((answer) => ("ok" in answer ? resolve(answer.ok) : reject(new Error(`${name}: ${JSON.stringify(answer.error)}`))));
        child.stdin.write(`${name} ${JSON.stringify(args)}\n`);
      });
    },
    listen(listener) { listeners.add(listener); return () => listeners.delete(listener); },
    stop() { child.stdin.end(); },
  };
}

// Every "transfer-event" from now on: the final status of each transfer and
// the times of its progress events.
function watchTransfers(native) {
  const finals = new Map();
  const progress = new Map();
  let wake = () => {};
  const stop = native.listen((name, item, at) => {
    if (name !== "transfer-event") return;
    if (item.status === "running") {
      if (!progress.has(item.id)) progress.set(item.id, []);
      progress.get(item.id).push(at);
    }
    if (FINAL.has(item.status)) {
      finals.set(item.id, item);
      wake();
    }
  });
  return {
    async settled(ids) {
      while (!ids.every((id) => finals.has(id))) await new Promise((resolve) => { wake = resolve; });
      const items = ids.map((id) => finals.get(id));
      const failed = items.filter((item) => item.status !== "completed");
      if (failed.length) throw new Error(`${failed.length} transfers failed, first: ${JSON.stringify(failed[0])}`);
      return items;
    },
    // The shortest time between two "running" events of one transfer, in
    // ms of the native side's clock (taken as each is emitted, so a little
    // after its 120 ms check).
    shortestGap() {
      let shortest = Infinity;
      for (const times of progress.values()) {
        for (let i = 1; i < times.length; i += 1) shortest = Math.min(shortest, times[i] - times[i - 1]);
      }
      return shortest;
    },
    stop,
  };
}

async function connectSession(native, name, port, sshd) {
  const profile = await native.call("save_connection", { draft: { name, host: "127.0.0.1", port,
    username: sshd.user, auth: "private_key", private_key_path: sshd.clientKey }, password: null });
  const key = await native.call("discover_host_key", { profileId: profile.id });
  const sessionId = await native.call("connect", { profileId: profile.id, hostKey: key.host_key, remember: true,
    password: null, savePassword: false });
  // The SFTP channel opens on first use, before any clock runs.
  await native.call("list_directory", { sessionId, path: "/" });
  return sessionId;
}

async function setChecksum(native, on) {
  const state = await native.call("load_workbench_state", {});
  state.settings.verify_transfer_checksum = on;
  await native.call("save_workbench_state", { workbenchState: state });
}

// Seconds for one queued transfer of ours, from the command to its end.
async function oursFile(native, sessionId, direction, localPath, remotePath) {
  const watch = watchTransfers(native);
  try {
    const started = now();
    const item = await native.call("enqueue_transfer", { sessionId, direction, localPath, remotePath,
      conflictPolicy: "overwrite" });
    await watch.settled([item.id]);
    return { seconds: now() - started, shortestGap: watch.shortestGap() };
  } finally {
    watch.stop();
  }
}

async function oursTree(native, sessionId, direction, localDir, remoteDir, files = FILES) {
  const watch = watchTransfers(native);
  try {
    const started = now();
    const items = await native.call("enqueue_directory_transfer", { sessionId, direction, localDir, remoteDir,
      conflictPolicy: "overwrite" });
    const finals = await watch.settled(items.map((item) => item.id));
    if (items.length !== files) throw new Error(`the directory transfer made ${items.length} transfers, not ${files}`);
    return { seconds: now() - started, shortestGap: watch.shortestGap(), finals };
  } finally {
    watch.stop();
    await native.call("clear_finished_transfers", {});
  }
}

function sftpBatch(sshd, port, batchFile, options = []) {
  return new Promise((resolve, reject) => {
    const started = now();
    execFile("sftp", [...options, "-q", "-b", batchFile, "-i", sshd.clientKey, "-P", String(port), "-o", "BatchMode=yes",
      "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
      `${sshd.user}@127.0.0.1`], { maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`sftp: ${stderr || error.message}`));
      else resolve(now() - started);
    });
  });
}

// Seconds for one command on the server through an open ssh connection
// (the median of five): what every verification command costs at least,
// the account's login shell and its start-up files included.
function sshCommandSeconds(sshd, world) {
  const socket = join(world, "master.sock");
  const common = ["-i", sshd.clientKey, "-p", String(sshd.port), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
    "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-S", socket];
  execFileSync("ssh", [...common, "-M", "-f", "-N", `${sshd.user}@127.0.0.1`]);
  try {
    const times = [];
    for (let i = 0; i < 5; i += 1) {
      const started = now();
      execFileSync("ssh", [...common, `${sshd.user}@127.0.0.1`, "true"]);
      times.push(now() - started);
    }
    return median(times);
  } finally {
    execFileSync("ssh", [...common, "-O", "exit", `${sshd.user}@127.0.0.1`], { stdio: "ignore" });
  }
}

// --- through the window ------------------------------------------------------

// One transfer timed inside the page, from the enqueue_transfer call to the
// transfer's final "transfer-event", as the page itself sees it.
const PAGE_TRANSFER = `
  const [sessionId, direction, localPath, remotePath] = args;
  const finals = new Set(["completed", "failed", "cancelled"]);
  const ended = new Map();
  let id = null;
  let settle;
  const finished = new Promise((resolve) => { settle = resolve; });
  const check = () => { if (id !== null && ended.has(id)) settle(ended.get(id)); };
  const listener = await window.__velkanter.listen("transfer-event", (item) => {
    if (!finals.has(item.status)) return;
    ended.set(item.id, item);
    check();
  });
  const started = performance.now();
  const item = await window.__velkanter.invoke("enqueue_transfer", { sessionId, direction, localPath, remotePath,
    conflictPolicy: "overwrite" });
  id = item.id;
  check();
  const final = await finished;
  const ms = performance.now() - started;
  window.__velkanter.unlisten(listener);
  return { ms, status: final.status, error: final.error };`;

async function pageAnswer(session, name, args) {
  const reply = await session.invoke(name, args);
  if (!reply.ok) throw new Error(`${name}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// A tab of the profile opened as a user opens it, from its card, once its
// host key is remembered; answers the tab's session id.
async function openWindowTab(session, sshd) {
  const profile = await pageAnswer(session, "save_connection", { draft: { name: "bench", host: "127.0.0.1",
    port: sshd.port, username: sshd.user, auth: "private_key", private_key_path: sshd.clientKey }, password: null });
  const key = await pageAnswer(session, "discover_host_key", { profileId: profile.id });
  const first = await pageAnswer(session, "connect", { profileId: profile.id, hostKey: key.host_key, remember: true,
    password: null, savePassword: false });
  await pageAnswer(session, "disconnect", { sessionId: first });
  await session.reload();
  const card = `[data-profile="${profile.id}"] .connection-open`;
  await waitFor(() => session.execute(`return !!document.querySelector('${card}')`), "the profile's card");
  await session.execute(`document.querySelector('${card}').click(); return true`);
  await waitFor(async () => (await session.execute("return document.querySelector('#session-status-badge').textContent")) === "已连接",
    "the connected tab", 30000);
  return session.execute("return document.querySelector('#tabbar .session-tab.active [data-activate]').dataset.activate");
}

// CPU seconds so far of each process below the driver (the program and its
// web processes), by process name.
function cpuByName(session) {
  const ticks = {};
  for (const { pid } of descendants(session.webdriver.driver.pid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      ticks[name] = (ticks[name] || 0) + (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
      // ended meanwhile
    }
  }
  return ticks;
}

// Each process's CPU time between two samples, as a share of one core over
// `seconds`, by process name.
function shares(before, after, seconds) {
  return Object.fromEntries(Object.entries(after).map(([name, total]) => [name, (total - (before[name] || 0)) / seconds]));
}
const sharesText = (cpu) => Object.entries(cpu).filter(([, share]) => share >= 0.005)
  .map(([name, share]) => `${name} ${(share * 100).toFixed(0)} %`).join(", ");

// The 512 MiB file down and up through the real window, ROUNDS runs each,
// every run with sftp's beside it; verification off.
async function windowMeasures(sshd, big, out, sftpSeconds) {
  const keyring = await startKeyring();
  let session;
  try {
    session = await startSession();
    await session.command("POST", "/timeouts", { script: 1800000 });
    const sessionId = await openWindowTab(session, sshd);
    const state = await pageAnswer(session, "load_workbench_state", {});
    state.settings.verify_transfer_checksum = false;
    await pageAnswer(session, "save_workbench_state", { workbenchState: state });
    // What the window costs while nothing happens, for the shares below.
    const idleBefore = cpuByName(session);
    const idleStarted = now();
    await new Promise((resolve) => setTimeout(resolve, 4000));
    const idle = shares(idleBefore, cpuByName(session), now() - idleStarted);
    const samples = { down: [], up: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const [label, direction, local, remote, peer] of [
        ["down", "download", out("down-window.bin"), big, "get"],
        ["up", "upload", big, out("up-window.bin"), "put"],
      ]) {
        rmSync(out("down-window.bin"), { force: true });
        rmSync(out("up-window.bin"), { force: true });
        const cpuBefore = cpuByName(session);
        const timed = await session.executeAsync(PAGE_TRANSFER, [sessionId, direction, local, remote]);
        const cpuAfter = cpuByName(session);
        if (!timed.ok) throw new Error(`through the window: ${timed.error}`);
        if (timed.value.status !== "completed") throw new Error(`through the window: ${JSON.stringify(timed.value)}`);
        const target = direction === "download" ? local : remote;
        if (sizeOf(target) !== FILE_MIB * 1024 * 1024) throw new Error(`${target} has the wrong size`);
        const theirs = await sftpSeconds(peer);
        const aesGcm = await sftpSeconds(peer, SAME_CIPHER);
        const mine = timed.value.ms / 1000;
        process.stderr.write(`window ${label}: ours ${mine.toFixed(3)} s, sftp ${theirs.toFixed(3)} s, sftp with AES-GCM ${aesGcm.toFixed(3)} s\n`);
        samples[label].push({ mine, peer: theirs, aesGcm, cpu: shares(cpuBefore, cpuAfter, mine) });
      }
    }
    // Each figure is its own median; the CPU shares are those of the median run.
    const rows = Object.entries(samples).map(([label, runs]) => {
      const byTime = [...runs].sort((a, b) => a.mine - b.mine);
      return { label, mine: median(runs.map((run) => run.mine)), peer: median(runs.map((run) => run.peer)),
        aesGcm: median(runs.map((run) => run.aesGcm)), cpu: byTime[Math.floor((byTime.length - 1) / 2)].cpu };
    });
    return { rows, idle };
  } finally {
    if (session) await session.close();
    await keyring.stop();
  }
}

function sizeOf(path) {
  const status = statSync(path);
  if (!status.isDirectory()) return status.size;
  return readdirSync(path).reduce((sum, name) => sum + sizeOf(join(path, name)), 0);
}

async function main() {
  const sshd = await startSshd();
  const world = mkdtempSync(join(tmpdir(), "velkanter-bench-transfers-"));
  const native = startHost(join(world, "data"));
  const proxy = spawn("node", [join(here, "delay_proxy.mjs"), String(sshd.port), "10"], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const proxyPort = Number(await new Promise((resolve) => createInterface({ input: proxy.stdout }).once("line", resolve)));
    const big = join(world, "big.bin");
    execFileSync("sh", ["-c", `head -c ${FILE_MIB * 1024 * 1024} /dev/urandom > '${big}'`]);
    const tree = join(world, "tree");
    mkdirSync(tree);
    for (let i = 0; i < FILES; i += 1) writeFileSync(join(tree, `file-${String(i).padStart(5, "0")}.bin`), randomBytes(4096));
    const small = join(world, "small");
    mkdirSync(small);
    for (let i = 0; i < SMALL_FILES; i += 1) writeFileSync(join(small, `small-${String(i).padStart(4, "0")}.bin`), randomBytes(4096));

    const direct = await connectSession(native, "direct", sshd.port, sshd);
    const delayed = await connectSession(native, "delayed", proxyPort, sshd);
    await setChecksum(native, false);
    const batch = (name, text) => { const path = join(world, `${name}.batch`); writeFileSync(path, text); return path; };
    const connectOnly = batch("connect", "pwd\n");
    const out = (name) => join(world, name);
    const clear = (...paths) => { for (const path of paths) rmSync(path, { recursive: true, force: true }); };

    // Each measure: [label, unit of work in bytes or files, ours(), sftp()].
    const measures = [];
    const fileMeasures = (kind, sessionId, port, label) => {
      measures.push([`${label} up`, FILE_MIB, kind,
        async () => { clear(out("up-ours.bin")); return oursFile(native, sessionId, "upload", big, out("up-ours.bin")); },
        async () => { clear(out("up-sftp.bin")); return (await sftpBatch(sshd, port, batch("put", `put ${big} ${out("up-sftp.bin")}\n`))) - (await sftpBatch(sshd, port, connectOnly)); }]);
      measures.push([`${label} down`, FILE_MIB, kind,
        async () => { clear(out("down-ours.bin")); return oursFile(native, sessionId, "download", out("down-ours.bin"), big); },
        async () => { clear(out("down-sftp.bin")); return (await sftpBatch(sshd, port, batch("get", `get ${big} ${out("down-sftp.bin")}\n`))) - (await sftpBatch(sshd, port, connectOnly)); }]);
    };
    if (ONLY.includes("file")) fileMeasures("file", direct, sshd.port, `${FILE_MIB} MiB file`);
    if (ONLY.includes("delayed")) fileMeasures("delayed", delayed, proxyPort, `${FILE_MIB} MiB, 20 ms RTT`);
    let treeNote = "";
    if (ONLY.includes("tree")) {
      mkdirSync(out("up-ours"));
      mkdirSync(out("down-ours"));
      try {
        await native.call("enqueue_directory_transfer", { sessionId: direct, direction: "upload",
          localDir: join(world, "no-such-dir"), remoteDir: out("up-ours"), conflictPolicy: "overwrite" });
      } catch (error) {
        if (!/有效的本地文件夹/.test(error.message)) treeNote = `directory rows left out: ${error.message}`;
      }
      if (!treeNote) {
        measures.push([`${FILES} files of 4 KiB up`, FILES, "tree",
          async () => { clear(out("up-ours/tree")); return oursTree(native, direct, "upload", tree, out("up-ours")); },
          async () => { clear(out("up-sftp")); return (await sftpBatch(sshd, sshd.port, batch("put-r", `put -r ${tree} ${out("up-sftp")}\n`))) - (await sftpBatch(sshd, sshd.port, connectOnly)); }]);
        measures.push([`${FILES} files of 4 KiB down`, FILES, "tree",
          async () => { clear(out("down-ours/tree")); return oursTree(native, direct, "download", out("down-ours"), tree); },
          async () => { clear(out("down-sftp")); return (await sftpBatch(sshd, sshd.port, batch("get-r", `get -r ${tree} ${out("down-sftp")}\n`))) - (await sftpBatch(sshd, sshd.port, connectOnly)); }]);
      }
    }

    const rows = [];
    let shortestGap = Infinity;
    for (const [label, work, kind, ours, theirs] of measures) {
      const mine = [];
      const peer = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        const result = await ours();
        shortestGap = Math.min(shortestGap, result.shortestGap);
        mine.push(result.seconds);
        peer.push(await theirs());
        process.stderr.write(`${label}: ours ${result.seconds.toFixed(3)} s, sftp ${peer.at(-1).toFixed(3)} s\n`);
      }
      rows.push({ label, work, kind, mine: median(mine), peer: median(peer) });
    }
    for (const [name, size] of [["up-ours.bin", FILE_MIB], ["down-ours.bin", FILE_MIB]]) {
      try {
        if (sizeOf(out(name)) !== size * 1024 * 1024) throw new Error(`${name} has the wrong size`);
      } catch (error) {
        if (error.code !== "ENOENT") throw error;
      }
    }

    const checks = [];
    if (ONLY.includes("checksum")) {
      for (const direction of ["upload", "download"]) {
        const plain = [];
        const checked = [];
        for (let round = 0; round < ROUNDS; round += 1) {
          for (const [on, into] of [[false, plain], [true, checked]]) {
            await setChecksum(native, on);
            clear(out("checked.bin"));
            const [local, remote] = direction === "upload" ? [big, out("checked.bin")] : [out("checked.bin"), big];
            into.push((await oursFile(native, direct, direction, local, remote)).seconds);
          }
        }
        const listed = await native.call("list_transfers", {});
        if (listed[0].checksum_verified !== true) throw new Error(`checksum not verified: ${JSON.stringify(listed[0])}`);
        checks.push({ direction, plain: median(plain), checked: median(checked) });
        await native.call("clear_finished_transfers", {});
      }
      await setChecksum(native, false);
    }
    // Many small files, where verification costs a server command rather
    // than a digest's time: up and down, without and with it, in turn.
    const smallChecks = [];
    let commandSeconds = null;
    if (ONLY.includes("small")) {
      mkdirSync(out("small-up"));
      mkdirSync(out("small-down"));
      for (const direction of ["upload", "download"]) {
        const plain = [];
        const checked = [];
        for (let round = 0; round < ROUNDS; round += 1) {
          for (const [on, into] of [[false, plain], [true, checked]]) {
            await setChecksum(native, on);
            clear(out("small-up/small"), out("small-down/small"));
            const [localDir, remoteDir] = direction === "upload" ? [small, out("small-up")] : [out("small-down"), small];
            const result = await oursTree(native, direct, direction, localDir, remoteDir, SMALL_FILES);
            const open = result.finals.filter((item) => item.checksum_verified !== (on ? true : null));
            if (open.length) throw new Error(`${open.length} verdicts not as set, first: ${JSON.stringify(open[0])}`);
            into.push(result.seconds);
            process.stderr.write(`${SMALL_FILES} small files ${direction}, checksum ${on ? "on" : "off"}: ${result.seconds.toFixed(3)} s\n`);
          }
        }
        smallChecks.push({ direction, plain: median(plain), checked: median(checked) });
      }
      await setChecksum(native, false);
      commandSeconds = sshCommandSeconds(sshd, world);
    }
    let windowRows = [];
    let windowIdle = null;
    if (ONLY.includes("window")) {
      const sftpSeconds = async (verb, options = []) => {
        const target = out(`${verb}-sftp.bin`);
        clear(target);
        const line = verb === "get" ? `get ${big} ${target}\n` : `put ${big} ${target}\n`;
        return (await sftpBatch(sshd, sshd.port, batch(verb, line), options)) -
          (await sftpBatch(sshd, sshd.port, connectOnly, options));
      };
      ({ rows: windowRows, idle: windowIdle } = await windowMeasures(sshd, big, out, sftpSeconds));
    }
    const sha = now();
    execFileSync("sha256sum", [big]);
    const shaSeconds = now() - sha;

    const rate = (row, seconds) => (row.kind === "tree" ? `${(row.work / seconds).toFixed(0)} files/s` : `${(row.work / seconds).toFixed(1)} MiB/s`);
    const target = { file: 0.9, delayed: 0.8, tree: 0.8 };
    console.log(`transfers, median of ${ROUNDS}              ours            sftp       ratio  target`);
    for (const row of rows) {
      const ratio = row.peer / row.mine;
      console.log(`${row.label.padEnd(32)} ${rate(row, row.mine).padStart(14)} ${rate(row, row.peer).padStart(14)}  ${ratio.toFixed(2).padStart(6)}  >= ${target[row.kind]} ${ratio >= target[row.kind] ? "met" : "MISSED"}`);
    }
    for (const row of windowRows) {
      const ratio = row.peer / row.mine;
      const mib = (seconds) => `${(FILE_MIB / seconds).toFixed(1)} MiB/s`;
      console.log(`${`${FILE_MIB} MiB ${row.label}, window`.padEnd(32)} ${mib(row.mine).padStart(14)} ${mib(row.peer).padStart(14)}  ${ratio.toFixed(2).padStart(6)}  >= 1 ${ratio >= 1 ? "met" : "MISSED"}`);
    }
    for (const row of windowRows) {
      console.log(`  against sftp with the cipher we ask for first here (${SAME_CIPHER[1]}), ${row.label}: ${(row.aesGcm / row.mine).toFixed(2)}`);
    }
    for (const row of windowRows) console.log(`  CPU during the window's ${row.label}: ${sharesText(row.cpu)}`);
    if (windowIdle) console.log(`  CPU of the idle window with that tab: ${sharesText(windowIdle) || "none"}`);
    if (treeNote) console.log(treeNote);
    for (const check of checks) {
      const extra = check.checked - check.plain;
      console.log(`checksum on, ${FILE_MIB} MiB ${check.direction.padEnd(8)}  ${check.plain.toFixed(2)} s without, ${check.checked.toFixed(2)} s with: +${extra.toFixed(2)} s (+${((extra / check.plain) * 100).toFixed(0)} %; one local sha256sum takes ${shaSeconds.toFixed(2)} s)`);
    }
    for (const check of smallChecks) {
      const times = check.checked / check.plain;
      console.log(`checksum on, ${SMALL_FILES} files of 4 KiB ${check.direction.padEnd(8)}  ${check.plain.toFixed(2)} s without, ${check.checked.toFixed(2)} s with: ${times.toFixed(2)}x  <= 3 ${times <= 3 ? "met" : "MISSED"}`);
    }
    if (commandSeconds !== null) {
      console.log(`one command on this server over an open ssh connection: ${(commandSeconds * 1000).toFixed(0)} ms (a verification costs at least one, after the last file)`);
    }
    const gap = Number.isFinite(shortestGap) ? `${shortestGap.toFixed(1)} ms` : "no transfer sent two";
    console.log(`shortest time between two progress events of one transfer: ${gap}`);
  } finally {
    proxy.kill();
    native.stop();
    await sshd.close();
    rmSync(world, { recursive: true, force: true });
  }
}

await main();
process.exit(0);
