// What the session tests need besides the program: the loopback OpenSSH
// server with throwaway host keys and the test account it lets in, and a
// private Secret Service keyring on the tests' session bus.

import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { endProcessTree } from "./processes.mjs";
import { withoutStartUpFiles } from "./session_shell.mjs";
import { freePort } from "./webdriver.mjs";

const USER = "velkanter-test";
const STATE = "/var/lib/velkanter-test";

// The same account and password file as the native SSH tests use, made once
// per machine under a lock so that parallel runs agree on the password.
const PREPARE_USER = `
set -e
id -u ${USER} >/dev/null 2>&1 || { useradd -m -s /bin/bash ${USER} >/dev/null 2>&1; rm -f ${STATE}/password; }
if [ ! -s ${STATE}/password ]; then
  password=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \\n')
  echo "${USER}:$password" | chpasswd
  printf '%s' "$password" > ${STATE}/password
  chmod 600 ${STATE}/password
fi`;

export function testUser() {
  if (typeof process.getuid !== "function" || process.getuid() !== 0) return null;
  spawnSync("mkdir", ["-p", "-m", "700", STATE]);
  const made = spawnSync("flock", [`${STATE}/lock`, "sh", "-c", PREPARE_USER], { encoding: "utf8" });
  if (made.status !== 0) return null;
  const password = readFileSync(`${STATE}/password`, "utf8");
  return password ? { name: USER, password } : null;
}

const accepts = (port) => new Promise((resolve) => {
  const socket = connect(port, "127.0.0.1");
  socket.once("connect", () => { socket.destroy(); resolve(true); });
  socket.once("error", () => resolve(false));
});

function fingerprintOf(publicKeyPath) {
  const listed = spawnSync("ssh-keygen", ["-l", "-E", "sha256", "-f", publicKeyPath], { encoding: "utf8" });
  return listed.stdout.split(" ")[1];
}

// `extraConfig`: lines appended to the server's configuration (a Match
// block for the test account, say). Sessions read none of the account's
// start-up files.
export async function startSshd(user, extraConfig = []) {
  const dir = mkdtempSync(join(tmpdir(), "velkanter-e2e-sshd-"));
  chmodSync(dir, 0o755);
  for (const [name, type] of [["host_ed25519", "ed25519"], ["host_rsa", "rsa"]]) {
    spawnSync("ssh-keygen", ["-q", "-t", type, "-N", "", "-f", join(dir, name)]);
  }
  const port = await freePort();
  writeFileSync(join(dir, "sshd_config"), [
    `Port ${port}`, "ListenAddress 127.0.0.1",
    `HostKey ${join(dir, "host_ed25519")}`, `HostKey ${join(dir, "host_rsa")}`,
    `PidFile ${join(dir, "sshd.pid")}`, "StrictModes no", "UsePAM no", "PasswordAuthentication yes",
    "PermitEmptyPasswords no", "KbdInteractiveAuthentication no", "PermitRootLogin no",
    `AllowUsers ${user.name}`, "Subsystem sftp internal-sftp", "LogLevel ERROR", ...withoutStartUpFiles(extraConfig), "",
  ].join("\n"));
  mkdirSync("/run/sshd", { recursive: true });
  const server = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", join(dir, "sshd_config")], { stdio: "ignore" });
  for (let attempt = 0; attempt < 100 && !(await accepts(port)); attempt += 1) await sleep(50);
  return {
    port,
    fingerprints: ["host_ed25519.pub", "host_rsa.pub"].map((name) => fingerprintOf(join(dir, name))),
    async stop() {
      await endProcessTree(server);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A throwaway login keyring served on the session bus that run-e2e made; its
// files live in a directory of their own, never in the user's home.
export async function startKeyring() {
  const home = mkdtempSync(join(tmpdir(), "velkanter-e2e-keyring-"));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config") };
  delete env.DISPLAY;
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env, stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin.end("velkanter-throwaway");
  for (let attempt = 0; attempt < 100; attempt += 1) {
    const owner = spawnSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], { encoding: "utf8" });
    if (owner.stdout.includes("boolean true")) break;
    await sleep(50);
  }
  return {
    async stop() {
      await endProcessTree(daemon);
      rmSync(home, { recursive: true, force: true });
    },
  };
}
