// A private sshd on a loopback port for the end-to-end tests: its own host
// key, one client key for the current user, and stop and start on the same
// port. Needs root (sshd's privilege separation) and the OpenSSH server.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { freePort } from "./driver.mjs";

const SSHD = "/usr/sbin/sshd";

export function sshdMissing() {
  if (process.getuid && process.getuid() !== 0) return "needs root";
  if (!existsSync(SSHD)) return "needs the OpenSSH server";
  if (spawnSync("ssh-keygen", ["-h"]).error) return "needs ssh-keygen";
  return false;
}

const accepts = (port) => new Promise((resolve) => {
  const socket = createConnection({ host: "127.0.0.1", port }, () => {
    socket.destroy();
    resolve(true);
  });
  socket.on("error", () => resolve(false));
});

function keygen(path) {
  const made = spawnSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", path]);
  if (made.status !== 0) throw new Error(`ssh-keygen failed: ${made.stderr}`);
}

// Every process below `pid`: sshd forks one process (and a privilege
// separation child) per connection.
function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(name), Number(fields[1]));
    } catch {
      // the process ended while we looked
    }
  }
  const found = [];
  const walk = (parent) => {
    for (const [child, of] of parents) {
      if (of === parent) {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

export async function startSshd() {
  const root = mkdtempSync(join(tmpdir(), "velkanter-sshd-"));
  keygen(join(root, "host_key"));
  keygen(join(root, "client_key"));
  writeFileSync(join(root, "authorized_keys"), readFileSync(join(root, "client_key.pub")), { mode: 0o600 });
  const port = await freePort();
  writeFileSync(join(root, "sshd_config"), [
    `Port ${port}`, "ListenAddress 127.0.0.1", `HostKey ${join(root, "host_key")}`,
    `AuthorizedKeysFile ${join(root, "authorized_keys")}`, `PidFile ${join(root, "sshd.pid")}`,
    "PermitRootLogin prohibit-password", "PasswordAuthentication no", "KbdInteractiveAuthentication no",
    "UsePAM no", "StrictModes no", "PrintMotd no", "",
  ].join("\n"));
  mkdirSync("/run/sshd", { recursive: true });
  let server = null;

  const fixture = {
    port,
    user: userInfo().username,
    clientKey: join(root, "client_key"),
    async start() {
      server = spawn(SSHD, ["-D", "-e", "-f", join(root, "sshd_config")], { stdio: ["ignore", "ignore", "pipe"] });
      let log = "";
      server.stderr.on("data", (chunk) => { log += chunk; });
      const deadline = Date.now() + 10000;
      while (!(await accepts(port))) {
        if (Date.now() > deadline || server.exitCode !== null) throw new Error(`sshd did not start: ${log}`);
        await sleep(50);
      }
    },
    // Ends the listener and every open connection, by process id.
    async stop() {
      if (!server) return;
      const main = server.pid;
      for (const pid of [...descendants(main), main]) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      server = null;
      const deadline = Date.now() + 5000;
      while (await accepts(port)) {
        if (Date.now() > deadline) throw new Error("sshd did not stop");
        await sleep(50);
      }
    },
    async close() {
      await fixture.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
  await fixture.start();
  return fixture;
}
