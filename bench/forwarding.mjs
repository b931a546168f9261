// Port forwarding against OpenSSH on the same loopback sshd, in one run:
// one 1 GiB stream through a local forward (ours vs ssh -L), 8 parallel
// streams, 200 short connections one after another, a download by curl
// through our SOCKS5 proxy (vs ssh -D), each the median of three runs taken
// in turn; and the memory of our process while a slow reader sits at the far
// end. Prints one table with the ratios (ours to OpenSSH's; above 1 is
// faster).
//   node bench/forwarding.mjs <velkanter-command-host>

import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { freePort } from "../tests/harness/webdriver.mjs";
import { startSshd } from "../tests/harness/sshd.mjs";
import { median } from "./stats.mjs";

const host = process.argv[2];
if (!host) throw new Error("usage: node bench/forwarding.mjs <velkanter-command-host>");
const GIB = 1024 * 1024 * 1024;
const CHUNK = Buffer.alloc(1024 * 1024, 0x5a);

// Writes `bytes` (or forever, with Infinity) to the socket, heeding its
// backpressure, then ends it.
function sendBytes(socket, bytes) {
  let left = bytes;
  const pump = () => {
    while (left > 0) {
      const piece = left >= CHUNK.length ? CHUNK : CHUNK.subarray(0, left);
      left -= piece.length;
      if (!socket.write(piece)) return socket.once("drain", pump);
    }
    socket.end();
    return undefined;
  };
  pump();
}

// Sends `bytes` to every client.
function sourceServer(bytes) {
  const server = createServer((socket) => {
    socket.on("error", () => {});
    sendBytes(socket, bytes);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function echoServer() {
  const server = createServer((socket) => {
    socket.on("error", () => {});
    socket.pipe(socket);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function httpServer(bytes) {
  const server = createServer((socket) => {
    socket.on("error", () => {});
    socket.once("data", () => {
      socket.write(`HTTP/1.0 200 OK\r\nContent-Length: ${bytes}\r\n\r\n`);
      sendBytes(socket, bytes);
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Reads one stream to its end; answers the bytes.
function download(port) {
  return new Promise((resolve, reject) => {
    let total = 0;
    const socket = connect(port, "127.0.0.1");
    socket.on("data", (data) => { total += data.length; });
    socket.on("end", () => resolve(total));
    socket.on("error", reject);
  });
}

function roundTrip(port) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1", () => socket.write("x"));
    socket.once("data", () => { socket.end(); resolve(); });
    socket.on("error", reject);
  });
}

const accepts = (port) => new Promise((resolve) => {
  const socket = connect(port, "127.0.0.1");
  socket.once("connect", () => { socket.destroy(); resolve(true); });
  socket.once("error", () => resolve(false));
});

async function untilListening(port) {
  for (let i = 0; i < 200; i += 1) {
    if (await accepts(port)) return;
    await sleep(50);
  }
  throw new Error(`nothing listens on ${port}`);
}

// The native side, kept alive across commands.
function startHost(dataDir) {
  const child = spawn(host, [], { env: { ...process.env, VELKANTER_DATA_DIR: dataDir }, stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()(JSON.parse(line)));
  return {
    pid: child.pid,
    call(name, args) {
      return new Promise((resolve, reject) => {
        waiting.push((answer) => ("ok" in answer ? resolve(answer.ok) : reject(new Error(`${name}: ${JSON.stringify(answer.error)}`))));
        child.stdin.write(`${name} ${JSON.stringify(args)}\n`);
      });
    },
    stop() { child.stdin.end(); },
  };
}

function startSsh(sshd, forwardArgs) {
  return spawn("ssh", ["-N", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
    "-o", "LogLevel=ERROR", "-i", sshd.clientKey, "-p", String(sshd.port), ...forwardArgs, `${sshd.user}@127.0.0.1`],
  { stdio: "ignore" });
}

const seconds = async (work) => {
  const started = process.hrtime.bigint();
  await work();
  return Number(process.hrtime.bigint() - started) / 1e9;
};

const curlTime = (proxy, url) => new Promise((resolve, reject) => {
  execFile("curl", ["-sS", "-o", "/dev/null", "--socks5-hostname", proxy, "-w", "%{time_total}", url],
    { encoding: "utf8" }, (error, stdout) => (error ? reject(error) : resolve(Number(stdout))));
});

const rssMiB = (pid) => {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.replace(/\D+/g, "")) / 1024;
};

async function main() {
  const sshd = await startSshd();
  const data = mkdtempSync(join(tmpdir(), "velkanter-bench-"));
  const native = startHost(data);
  const source = await sourceServer(GIB);
  const eighth = await sourceServer(GIB / 8);
  const endless = await sourceServer(Infinity);
  const echo = await echoServer();
  const web = await httpServer(256 * 1024 * 1024);
  const cleanups = [];
  try {
    const profile = await native.call("save_connection", { draft: { name: "bench", host: "127.0.0.1", port: sshd.port,
      username: sshd.user, auth: "private_key", private_key_path: sshd.clientKey }, password: null });
    const key = await native.call("discover_host_key", { profileId: profile.id });
    const sessionId = await native.call("connect", { profileId: profile.id, hostKey: key.host_key, remember: true,
      password: null, savePassword: false });
    const ours = {};
    const forward = async (name, kind, targetPort) => {
      ours[name] = await freePort();
      await native.call("add_forward", { sessionId, draft: { kind, bind_host: "127.0.0.1", bind_port: ours[name],
        target_host: "127.0.0.1", target_port: targetPort } });
    };
    await forward("stream", "local", source.address().port);
    await forward("parallel", "local", eighth.address().port);
    await forward("short", "local", echo.address().port);
    await forward("socks", "dynamic", 0);
    await forward("endless", "local", endless.address().port);

    const theirs = {};
    const sshArgs = [];
    for (const [name, server] of [["stream", source], ["parallel", eighth], ["short", echo]]) {
      theirs[name] = await freePort();
      sshArgs.push("-L", `${theirs[name]}:127.0.0.1:${server.address().port}`);
    }
    theirs.socks = await freePort();
    sshArgs.push("-D", String(theirs.socks));
    const ssh = startSsh(sshd, sshArgs);
    cleanups.push(() => ssh.kill());
    for (const port of [...Object.values(theirs), ...Object.values(ours)]) await untilListening(port);

    const tasks = {
      stream: async (port) => GIB / (await seconds(() => download(port))),
      parallel: async (port) => GIB / (await seconds(() => Promise.all(Array.from({ length: 8 }, () => download(port))))),
      short: async (port) => 200 / (await seconds(async () => { for (let i = 0; i < 200; i += 1) await roundTrip(port); })),
      socks: async (port) => (256 * 1024 * 1024) / (await curlTime(`127.0.0.1:${port}`, `http://localhost:${web.address().port}/big`)),
    };
    const rows = [];
    const only = process.env.BENCH_ONLY ? process.env.BENCH_ONLY.split(",") : Object.keys(tasks);
    if (process.env.BENCH_PID_FILE) (await import("node:fs")).writeFileSync(process.env.BENCH_PID_FILE, String(native.pid));
    for (const [name, measure] of Object.entries(tasks).filter(([name]) => only.includes(name))) {
      const mine = [];
      const peer = [];
      for (let run = 0; run < 3; run += 1) {
        mine.push(await measure(ours[name]));
        peer.push(await measure(theirs[name]));
      }
      rows.push([name, median(mine), median(peer)]);
    }

    // A reader that takes one chunk every 100 ms while the source pushes
    // as fast as it may.
    const before = rssMiB(native.pid);
    const slow = connect(ours.endless, "127.0.0.1");
    slow.on("data", () => { slow.pause(); setTimeout(() => slow.resume(), 100); });
    await sleep(2000);
    const early = rssMiB(native.pid);
    await sleep(8000);
    const late = rssMiB(native.pid);
    slow.destroy();

    const unit = { stream: "MiB/s", parallel: "MiB/s", short: "conn/s", socks: "MiB/s" };
    const scale = (name, value) => (unit[name] === "MiB/s" ? value / (1024 * 1024) : value);
    const label = {
      stream: "1 GiB, one stream (-L)", parallel: "1 GiB, 8 parallel streams (-L)",
      short: "200 short connections (-L)", socks: "curl 256 MiB via SOCKS5 (-D)",
    };
    console.log("forwarding, median of 3          ours        OpenSSH     ratio");
    for (const [name, mine, peer] of rows) {
      console.log(`${label[name].padEnd(32)} ${scale(name, mine).toFixed(1).padStart(8)} ${scale(name, peer).toFixed(1).padStart(10)} ${unit[name].padEnd(6)} ${(mine / peer).toFixed(2)}`);
    }
    console.log(`memory with a slow reader: ${before.toFixed(1)} MiB before, ${early.toFixed(1)} MiB after 2 s, ${late.toFixed(1)} MiB after 10 s`);
  } finally {
    for (const cleanup of cleanups) cleanup();
    native.stop();
    for (const server of [source, eighth, endless, echo, web]) server.close();
    await sshd.close();
    rmSync(data, { recursive: true, force: true });
  }
}

await main();
process.exit(0);
