// A private sshd on a loopback port for the end-to-end tests: its own host
// key, one client key for the current user, sessions without the account's
// start-up files, and stop and start on the same port. Needs root (sshd's
// privilege separation) and the OpenSSH server.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { endProcessTree } from "./processes.mjs";
import { withoutStartUpFiles } from "./session_shell.mjs";
import { freePort } from "./webdriver.mjs";
import { waitFor } from "./driver.mjs";

const SSHD = "/usr/sbin/sshd";

export function sshdMissing() {
  if (process.getuid && process.getuid() !== 0) return "needs root";
  if (!existsSync(SSHD)) return "needs the OpenSSH server";
  if (spawnSync("ssh-keygen", ["-h"]).error) return "needs ssh-keygen";
  return false;
}

// A connect to a port in the ephemeral range where nothing listens can be
// given that very port as its own and meet itself: that is no server.
const accepts = (port) => new Promise((resolve) => {
  const socket = createConnection({ host: "127.0.0.1", port }, () => {
    const itself = socket.localPort === port;
    socket.destroy();
    resolve(!itself);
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
    "UsePAM no", "StrictModes no", "PrintMotd no", "Subsystem sftp internal-sftp", ...withoutStartUpFiles(), "",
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

// The value of a command that the test needs to succeed.
export async function answerOf(session, name, args) {
  const reply = await session.invoke(name, args);
  assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// A key profile of this server whose host key is trusted already (one
// connection made through the commands), its card in the sidebar once the
// page has loaded again.
export async function trustedKeyProfile(session, sshd, name) {
  const answer = (command, args) => answerOf(session, command, args);
  const profile = await answer("save_connection", { draft: {
    name, host: "127.0.0.1", port: sshd.port, username: sshd.user, auth: "private_key",
    private_key_path: sshd.clientKey }, password: null });
  const key = await answer("discover_host_key", { profileId: profile.id });
  const first = await answer("connect", { profileId: profile.id, hostKey: key.host_key, remember: true,
    password: null, savePassword: false });
  await answer("disconnect", { sessionId: first });
  await session.reload();
  await waitFor(() => session.execute(
    `return !!document.querySelector('[data-profile="${profile.id}"] .connection-open')`, []),
  "the profile's card after the reload");
  return profile;
}
