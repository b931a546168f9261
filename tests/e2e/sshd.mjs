// A private sshd on a loopback port for the end-to-end tests: its own host
// key, one client key for the current user, and stop and start on the same
// port. Needs root (sshd's privilege separation) and the OpenSSH server.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { endProcessTree } from "../harness/processes.mjs";
import { freePort } from "../harness/webdriver.mjs";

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
    "UsePAM no", "StrictModes no", "PrintMotd no", "Subsystem sftp internal-sftp", "",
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
    // Ends the listener and every open connection (sshd runs one process,
    // and a privilege separation child, per connection).
    async stop() {
      if (!server) return;
      await endProcessTree(server);
      server = null;
    },
    async close() {
      await fixture.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
  await fixture.start();
  return fixture;
}
