// The terminal benchmark: the real program under WebDriver against plain
// OpenSSH and a plain pty, each measure interleaved with its peer, one table
// of medians and ratios at the end. bench/run sets up the display, the
// session bus and the keyring and starts this.

import { spawn, spawnSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync, mkdtempSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, waitFor } from "../tests/harness/driver.mjs";
import { startSshd } from "../tests/harness/sshd.mjs";
import { startKeyring } from "../tests/harness/session_fixtures.mjs";
import { descendants } from "../tests/harness/processes.mjs";
import { median } from "./stats.mjs";

const here = new URL(".", import.meta.url).pathname;
const bare = process.env.VELKANTER_BARE_WINDOW;
const keys = Number(process.env.BENCH_KEYS || 200);
const floodMegabytes = Number(process.env.BENCH_FLOOD_MB || 100);
const rounds = Number(process.env.BENCH_ROUNDS || 3);
const startups = Number(process.env.BENCH_STARTUPS || 5);
// Which measures run: any of startup, echo, ssh, local.
const measures = new Set((process.env.BENCH_MEASURES || "startup,echo,ssh,local").split(","));

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const rows = [];
const row = (measure, program, peer, ratio) => rows.push({ measure, program, peer, ratio });
const fmt = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : "—");
const log = (...parts) => console.error("[bench]", ...parts);

// Proportional set size of every process below the driver (the program and
// its web processes), in MB; `parts` gets the share of each process name.
function treePss(session, parts = null) {
  let kb = 0;
  for (const { pid } of descendants(session.webdriver.driver.pid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const match = rollup.match(/^Pss:\s+(\d+) kB/m);
      if (!match) continue;
      kb += Number(match[1]);
      if (parts) {
        const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
        parts[name] = (parts[name] || 0) + Number(match[1]) / 1024;
      }
    } catch {
      // ended meanwhile
    }
  }
  return kb / 1024;
}

// --- the peers ---------------------------------------------------------------

function peerFlood(args) {
  const run = spawnSync("python3", [join(here, "peer.py"), ...args], { encoding: "utf8", timeout: 600000 });
  if (run.status !== 0) throw new Error(`peer ${args[0]} failed: ${run.stderr}`);
  return JSON.parse(run.stdout.trim().split("\n").pop());
}

function startEchoPeer(sshArgs) {
  const child = spawn("python3", [join(here, "peer.py"), "echo", ...sshArgs], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(Number(line)));
  return {
    key: () => new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write("key\n");
    }),
    stop: () => { child.stdin.end("stop\n"); },
  };
}

// --- the page ----------------------------------------------------------------

// Installed once into the page: a second listener on session output that
// finds the markers and sums what lies between them, and a count of the
// bytes the terminal widget has reported shown.
const PAGE_PROBE = `
  if (window.__bench) return true;
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  const latin1 = new TextDecoder("latin1");
  const bench = { received: new Map(), shown: new Map(), flood: null, echo: null };
  window.__bench = bench;
  const add = (map, id, n) => map.set(id, (map.get(id) || 0) + n);
  window.__velkanterTest.setCommandOverride("plugin:velkanter|output_shown", (args) => {
    add(bench.shown, args.sessionId, args.bytes);
    return window.__velkanter.invoke("plugin:velkanter|output_shown", args);
  });
  window.__velkanter.listen("session-event", (event) => {
    if (event.kind !== "output") return;
    const bytes = Uint8Array.fromBase64 ? Uint8Array.fromBase64(event.data)
      : Uint8Array.from(atob(event.data), (c) => c.charCodeAt(0));
    add(bench.received, event.session_id, bytes.length);
    if (bench.echo && bench.echo.id === event.session_id && bytes.includes(0x78)) bench.echo.done(performance.now());
    const flood = bench.flood;
    if (!flood || flood.id !== event.session_id || flood.ended) return;
    let rest = bytes;
    if (!flood.begun) {
      flood.head += latin1.decode(bytes);
      const at = flood.head.indexOf("@@BEGIN@@\\r\\n");
      if (at < 0) return;
      flood.begun = true;
      const skip = bytes.length - (flood.head.length - at - 11);
      rest = bytes.subarray(skip);
    }
    const end = rest.indexOf(0x40);
    const content = end < 0 ? rest : rest.subarray(0, end);
    let crc = ~flood.crc;
    for (let i = 0; i < content.length; i += 1) crc = table[(crc ^ content[i]) & 0xff] ^ (crc >>> 8);
    flood.crc = ~crc >>> 0;
    flood.bytes += content.length;
    if (end >= 0) {
      flood.ended = true;
      flood.arrived = performance.now();
      flood.receivedAtEnd = bench.received.get(event.session_id);
    }
  });
  return true;`;

async function answer(session, name, args) {
  const reply = await session.invoke(name, args);
  if (!reply.ok) throw new Error(`${name}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// A keystroke as the page sends it, timed until its echo reaches the page.
async function programKey(session, id) {
  const reply = await session.executeAsync(`
    const bench = window.__bench;
    const echoed = new Promise((resolve) => { bench.echo = { id: args[0], done: resolve }; });
    const started = performance.now();
    await window.__velkanter.invoke("terminal_input", { sessionId: args[0], data: "x" });
    const at = await Promise.race([echoed, new Promise((r) => setTimeout(() => r(NaN), 5000))]);
    bench.echo = null;
    return at - started;`, [id]);
  return reply.value;
}

// The marked cat typed into a tab; the time until the end marker is on the
// screen, the bytes between the markers and their CRC-32, and the round
// trips of a page command meanwhile.
async function programFlood(session, id, file) {
  const command = `printf '%s%s\\n' '@@BEG' 'IN@@'; cat ${file}; printf '%s%s\\n' '@@EN' 'D@@'\r`;
  // Started in the page and polled for: a flood outlasts one driver request.
  await session.execute(`
    const [sessionId, command] = arguments;
    const bench = window.__bench;
    bench.result = null;
    (async (args) => {
    const flood = { id: args[0], head: "", begun: false, ended: false, bytes: 0, crc: 0 };
    bench.flood = flood;
    const trips = [];
    let pinging = true;
    const ping = (async () => {
      while (pinging) {
        const t = performance.now();
        await window.__velkanter.invoke("list_connections", {});
        trips.push(performance.now() - t);
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    const started = performance.now();
    await window.__velkanter.invoke("terminal_input", { sessionId: args[0], data: args[1] });
    const deadline = started + 900000;
    while (!(flood.ended && (bench.shown.get(args[0]) || 0) >= flood.receivedAtEnd)) {
      if (performance.now() > deadline) break;
      await new Promise((r) => setTimeout(r, 5));
    }
    await new Promise((r) => requestAnimationFrame(() => r()));
    const seconds = (performance.now() - started) / 1000;
    pinging = false;
    await ping;
    bench.flood = null;
    bench.result = { seconds, bytes: flood.bytes, crc: flood.crc, ended: flood.ended, trips };
    })([sessionId, command]);
    return true;`, [id, command]);
  return waitFor(() => session.execute("return window.__bench.result;"), "the flood's end", 1800000, 500);
}

// Samples the program's memory while `work` runs; answers the work's result
// and the largest sample.
async function sampled(session, work) {
  let peak = treePss(session);
  let peakParts = {};
  let running = true;
  const sampler = (async () => {
    while (running) {
      const parts = {};
      const now = treePss(session, parts);
      if (now > peak) [peak, peakParts] = [now, parts];
      await sleep(500);
    }
  })();
  const result = await work();
  running = false;
  await sampler;
  log("peak PSS by process (MB)", JSON.stringify(peakParts, (key, value) => (typeof value === "number" ? Math.round(value) : value)));
  return { result, peak };
}

function floodFile(dir) {
  const file = join(dir, "flood.txt");
  // Text lines, as a log would be: the terminal passes them unchanged but
  // for the line ends, on both sides alike.
  const made = spawnSync("sh", ["-c", `head -c ${Math.round(floodMegabytes * 0.75 * 1e6)} /dev/urandom | base64 > ${file}`]);
  if (made.status !== 0) throw new Error("could not write the flood file");
  return file;
}

async function openSshTab(session, sshd) {
  const profile = await answer(session, "save_connection", { draft: {
    name: "bench", host: "127.0.0.1", port: sshd.port, username: sshd.user, auth: "private_key",
    private_key_path: sshd.clientKey }, password: null });
  const key = await answer(session, "discover_host_key", { profileId: profile.id });
  const first = await answer(session, "connect", { profileId: profile.id, hostKey: key.host_key, remember: true,
    password: null, savePassword: false });
  await answer(session, "disconnect", { sessionId: first });
  await session.reload();
  await waitFor(() => session.execute(`return !!document.querySelector('[data-profile="${profile.id}"] .connection-open')`),
    "the profile's card");
  await session.execute(PAGE_PROBE);
  await session.execute(`document.querySelector('[data-profile="${profile.id}"] .connection-open').click(); return true`);
  await waitFor(async () => (await session.execute("return document.querySelector('#session-status-badge').textContent")) === "已连接",
    "the connected tab", 30000);
  return session.execute("return document.querySelector('#tabbar .session-tab.active [data-activate]').dataset.activate");
}

async function openLocalTab(session) {
  const before = await session.execute("return [...document.querySelectorAll('#tabbar [data-activate]')].map((b) => b.dataset.activate)");
  await session.execute("document.querySelector('[data-local-shell=\"cmd\"]').click(); return true");
  await sleep(300);
  // A program that is not elevated asks first: the standard terminal.
  await session.execute(`const d = document.getElementById('local-shell-privilege-dialog');
    if (d && d.open) document.getElementById('local-priv-standard').click(); return true`);
  return waitFor(async () => {
    const now = await session.execute("return [...document.querySelectorAll('#tabbar [data-activate]')].map((b) => b.dataset.activate)");
    return now.find((id) => !before.includes(id));
  }, "the local tab", 20000);
}

// --- the measures ------------------------------------------------------------

async function measureStartup() {
  const program = { ms: [], pss: [] };
  const window = { ms: [], pss: [] };
  for (let round = 0; round < startups; round += 1) {
    for (const [target, into] of [[undefined, program], [bare, window]]) {
      const started = performance.now();
      const options = target ? { program: target, ready: "return document.readyState === 'complete';" } : {};
      const session = await startSession(options);
      into.ms.push(performance.now() - started);
      await sleep(3000);
      into.pss.push(treePss(session));
      await session.close();
    }
  }
  log("start-up", JSON.stringify({ program, window }));
  const p = median(program.ms), w = median(window.ms);
  row("start → page answering (ms, median)", fmt(p, 0), `bare window ${fmt(w, 0)}`, fmt(p / w, 2));
  const pp = median(program.pss), wp = median(window.pss);
  row("idle PSS after start (MB)", fmt(pp, 0), `bare window ${fmt(wp, 0)}`, `+${fmt(pp - wp, 0)} MB`);
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "velkanter-bench-"));
  const keyring = await startKeyring();
  const sshd = await startSshd();
  const sshArgs = ["-p", String(sshd.port), "-i", sshd.clientKey, "-o", "StrictHostKeyChecking=no",
    "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`];
  const file = floodFile(dir);
  let session;
  try {
    if (measures.has("startup")) await measureStartup();

    session = await startSession();
    // A flood may take minutes on a loaded machine.
    await session.command("POST", "/timeouts", { script: 1800000 });
    const idle = treePss(session);
    const id = await openSshTab(session, sshd);
    await sleep(1000);
    const idleWithTab = treePss(session);

    if (measures.has("echo")) await measureEcho(session, id, sshArgs);
    // The echo tab's shell is cat now: a fresh tab for the floods.
    const floodId = await openSshTab(session, sshd);
    const size = Number(spawnSync("stat", ["-c", "%s", file], { encoding: "utf8" }).stdout);
    if (measures.has("ssh")) await measureSshFlood(session, floodId, file, size, sshArgs, idleWithTab);
    if (measures.has("local")) await measureLocalFlood(session, file, size);
    log("idle PSS without a tab", fmt(idle, 0));
  } finally {
    if (session) await session.close();
    await sshd.close();
    await keyring.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  printTable();
}

async function measureEcho(session, id, sshArgs) {
  // Rounds of keys, the program's and the peer's in turn.
  await answer(session, "terminal_input", { sessionId: id, data: "exec cat\r" });
  await sleep(500);
  const peer = startEchoPeer(sshArgs);
  const programEcho = [];
  const peerEcho = [];
  for (let done = 0; done < keys; done += 20) {
    for (let i = 0; i < 20; i += 1) programEcho.push(await programKey(session, id));
    for (let i = 0; i < 20; i += 1) peerEcho.push(await peer.key());
  }
  peer.stop();
  log("echo", JSON.stringify({ programEcho, peerEcho }));
  row("echo p50 (ms)", fmt(median(programEcho), 2), `ssh -tt ${fmt(median(peerEcho), 2)}`,
    `+${fmt(median(programEcho) - median(peerEcho), 2)} ms`);
  row("echo p95 (ms)", fmt(percentile(programEcho, 95), 2), `ssh -tt ${fmt(percentile(peerEcho, 95), 2)}`,
    `+${fmt(percentile(programEcho, 95) - percentile(peerEcho, 95), 2)} ms`);
}

// Program and peer in turn.
async function measureSshFlood(session, floodId, file, size, sshArgs, idleWithTab) {
  const ssh = { program: [], peer: [], equal: [], trips: [], peaks: [] };
  for (let round = 0; round < rounds; round += 1) {
    const { result, peak } = await sampled(session, () => programFlood(session, floodId, file));
    const other = peerFlood(["ssh-flood", file, ...sshArgs]);
    ssh.program.push(size / 1e6 / result.seconds);
    ssh.peer.push(size / 1e6 / other.seconds);
    ssh.equal.push(result.ended && result.bytes === other.bytes && result.crc === other.crc);
    ssh.trips.push(...result.trips);
    ssh.peaks.push(peak);
    log("ssh flood", round, JSON.stringify({ program: { ...result, trips: result.trips.length }, peer: other, peak }));
  }
  await sleep(5000);
  const afterSsh = treePss(session);
  row(`SSH flood ${floodMegabytes} MB, end on screen (MB/s)`, fmt(median(ssh.program)),
    `ssh -tt cat ${fmt(median(ssh.peer))}`, fmt(median(ssh.program) / median(ssh.peer), 2));
  row("  bytes on the page equal the pty's", ssh.equal.every(Boolean) ? "yes" : `no (${ssh.equal})`, "—", "—");
  row("  list_connections round trip during it, p95 (ms)", fmt(percentile(ssh.trips, 95)), "—", "—");
  row("  PSS idle / during (max) / 5 s after (MB)",
    `${fmt(idleWithTab, 0)} / ${fmt(Math.max(...ssh.peaks), 0)} / ${fmt(afterSsh, 0)}`, "—",
    `+${fmt(Math.max(...ssh.peaks) - idleWithTab, 0)} / +${fmt(afterSsh - idleWithTab, 0)} MB`);
}

// Against cat on a plain pty.
async function measureLocalFlood(session, file, size) {
  const localId = await openLocalTab(session);
  await sleep(1000);
  const idleLocal = treePss(session);
  const local = { program: [], peer: [], equal: [], trips: [], peaks: [] };
  for (let round = 0; round < rounds; round += 1) {
    const { result, peak } = await sampled(session, () => programFlood(session, localId, file));
    const other = peerFlood(["pty-flood", file]);
    local.program.push(size / 1e6 / result.seconds);
    local.peer.push(size / 1e6 / other.seconds);
    local.equal.push(result.ended && result.bytes === other.bytes && result.crc === other.crc);
    local.trips.push(...result.trips);
    local.peaks.push(peak);
    log("local flood", round, JSON.stringify({ program: { ...result, trips: result.trips.length }, peer: other, peak }));
  }
  await sleep(5000);
  const afterLocal = treePss(session);
  row(`local flood ${floodMegabytes} MB, end on screen (MB/s)`, fmt(median(local.program)),
    `cat on a pty ${fmt(median(local.peer))}`, fmt(median(local.program) / median(local.peer), 2));
  row("  bytes on the page equal the pty's", local.equal.every(Boolean) ? "yes" : `no (${local.equal})`, "—", "—");
  row("  list_connections round trip during it, p95 (ms)", fmt(percentile(local.trips, 95)), "—", "—");
  row("  PSS idle / during (max) / 5 s after (MB)",
    `${fmt(idleLocal, 0)} / ${fmt(Math.max(...local.peaks), 0)} / ${fmt(afterLocal, 0)}`, "—",
    `+${fmt(Math.max(...local.peaks) - idleLocal, 0)} / +${fmt(afterLocal - idleLocal, 0)} MB`);
}

function printTable() {
  const widths = ["measure", "program", "peer", "ratio"].map((key) => Math.max(key.length, ...rows.map((r) => String(r[key]).length)));
  const line = (cells) => `| ${cells.map((cell, i) => String(cell).padEnd(widths[i])).join(" | ")} |`;
  console.log(line(["measure", "program", "peer", "ratio"]));
  console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
  for (const r of rows) console.log(line([r.measure, r.program, r.peer, r.ratio]));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
