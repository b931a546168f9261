// The monitoring benchmark: one system_metrics poll of the real program on
// its kept secondary connection against OpenSSH running the same script over
// a ControlMaster connection to the same sshd (interleaved, medians), and the
// program's CPU time while ten tabs' sessions poll every second. bench/ops
// sets up the display, the session bus and the keyring and starts this.

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession } from "../tests/harness/driver.mjs";
import { startSshd } from "../tests/harness/sshd.mjs";
import { startKeyring } from "../tests/harness/session_fixtures.mjs";
import { descendants } from "../tests/harness/processes.mjs";
import { median } from "./stats.mjs";

const here = new URL(".", import.meta.url).pathname;
const polls = Number(process.env.BENCH_POLLS || 9);
const tabs = Number(process.env.BENCH_TABS || 10);
const pollSeconds = Number(process.env.BENCH_POLL_SECONDS || 20);
const log = (...parts) => console.error("[bench-ops]", ...parts);

// The script exactly as the program sends it, read from its source.
function metricsScript() {
  const source = readFileSync(join(here, "..", "src", "sessions", "system_metrics.hpp"), "utf8");
  const body = source.slice(source.indexOf("kMetricsScript ="), source.indexOf(";\n", source.indexOf("kMetricsScript =")));
  return [...body.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("").replace(/\\\\/g, "\\").replace(/\\'/g, "'");
}

async function answer(session, name, args) {
  const reply = await session.invoke(name, args);
  if (!reply.ok) throw new Error(`${name}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// The program's own process (the web processes are its children).
function programPid(session) {
  const binary = process.env.VELKANTER_BINARY;
  for (const { pid } of descendants(session.webdriver.driver.pid)) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] === binary) return pid;
    } catch {
      // ended meanwhile
    }
  }
  throw new Error("the program's process was not found");
}

// utime + stime of a process, in seconds.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const timed = async (work) => {
  const start = performance.now();
  await work();
  return performance.now() - start;
};

async function main() {
  const keyring = await startKeyring();
  const sshd = await startSshd();
  const session = await startSession();
  const control = mkdtempSync(join(tmpdir(), "velkanter-bench-ops-"));
  const script = metricsScript();
  const ssh = ["-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
    "-o", "LogLevel=ERROR", "-o", "ControlMaster=auto", "-o", `ControlPath=${join(control, "master")}`,
    "-o", "ControlPersist=120", "-i", sshd.clientKey, "-p", String(sshd.port), `${sshd.user}@127.0.0.1`];
  try {
    const profile = await answer(session, "save_connection", { draft: {
      name: "bench", host: "127.0.0.1", port: sshd.port, username: sshd.user, auth: "private_key",
      private_key_path: sshd.clientKey }, password: null });
    const key = await answer(session, "discover_host_key", { profileId: profile.id });
    const connect = (remember) => answer(session, "connect", { profileId: profile.id, hostKey: key.host_key,
      remember, password: null, savePassword: false });
    const first = await connect(true);
    // Both sides keep their connection from here on.
    await answer(session, "system_metrics", { sessionId: first });
    const warm = spawnSync("ssh", [...ssh, script], { encoding: "utf8" });
    if (warm.status !== 0 || !warm.stdout.includes("\u001eCOMPLETE")) throw new Error(`ssh: ${warm.stderr}`);

    const ours = [];
    const theirs = [];
    for (let round = 0; round < polls; round += 1) {
      ours.push(await timed(() => answer(session, "system_metrics", { sessionId: first })));
      theirs.push(await timed(async () => {
        const run = spawnSync("ssh", [...ssh, script], { encoding: "utf8" });
        if (run.status !== 0) throw new Error(run.stderr);
      }));
    }
    log("program ms", ours.map((v) => v.toFixed(0)).join(" "));
    log("ssh ms", theirs.map((v) => v.toFixed(0)).join(" "));

    // Ten tabs' sessions, each polled every second from the page, as its
    // metrics panel does.
    const ids = [first];
    while (ids.length < tabs) ids.push(await connect(false));
    const pid = programPid(session);
    const before = cpuSeconds(pid);
    const started = performance.now();
    const answered = await session.executeAsync(`
      const [ids, seconds] = args;
      let done = 0;
      let failed = 0;
      const busy = new Set();
      const tick = () => { for (const id of ids) {
        if (busy.has(id)) continue;
        busy.add(id);
        window.__velkanter.invoke("system_metrics", { sessionId: id })
          .then(() => { done += 1; }, () => { failed += 1; }).finally(() => busy.delete(id));
      } };
      tick();
      const timer = setInterval(tick, 1000);
      await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
      clearInterval(timer);
      return { done, failed };`, [ids, pollSeconds]);
    const wall = (performance.now() - started) / 1000;
    const cpu = cpuSeconds(pid) - before;
    if (!answered.ok) throw new Error(String(answered.error));
    log("polls answered", JSON.stringify(answered.value));

    const ourMedian = median(ours);
    const theirMedian = median(theirs);
    console.log("measure                               program       peer     ratio");
    console.log(`system_metrics poll, kept connection  ${ourMedian.toFixed(0).padStart(6)} ms ${theirMedian.toFixed(0).padStart(6)} ms  ${(ourMedian / theirMedian).toFixed(2).padStart(6)}  (peer: ssh ControlMaster, same script; <= 1.2 wanted)`);
    console.log(`CPU, ${tabs} sessions polled every 1 s      ${(100 * cpu / wall).toFixed(2).padStart(6)} %  of one core over ${wall.toFixed(0)} s, ${answered.value.done} polls (< 5 % wanted)`);
  } finally {
    spawnSync("ssh", [...ssh.filter((a) => a !== "BatchMode=yes"), "-O", "exit"], { stdio: "ignore" });
    await session.close();
    await sshd.close();
    await keyring.stop();
    rmSync(control, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
