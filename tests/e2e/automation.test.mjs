// The web view's automation port opens only with both the switch and the
// environment's permission, and an automation run does not outlive the
// process that started it.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { descendants, endProcessTree, running } from "../harness/processes.mjs";
import { binary, freePort, waitFor } from "../harness/driver.mjs";

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

const webProcessOf = (pid) => descendants(pid).some(({ pid: child }) => {
  try {
    return readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces");
  } catch {
    return false;
  }
});

// Starts the program with an inspector address; `underShell` starts it
// below a shell of its own that prints its id and waits for it.
async function startWithInspector({ allowed, underShell = false }) {
  const root = mkdtempSync(join(tmpdir(), "velkanter-automation-"));
  mkdirSync(join(root, "data"));
  mkdirSync(join(root, "run"));
  chmodSync(join(root, "run"), 0o700);
  const port = await freePort();
  const env = {
    ...process.env,
    VELKANTER_DATA_DIR: join(root, "data"),
    XDG_RUNTIME_DIR: join(root, "run"),
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`,
  };
  if (allowed) env.VELKANTER_ALLOW_AUTOMATION = "1";
  else delete env.VELKANTER_ALLOW_AUTOMATION;
  const started = { root, port };
  if (underShell) {
    started.shell = spawn("sh", ["-c", '"$0" --automation </dev/null >/dev/null 2>&1 & echo $!; wait', binary],
      { env, stdio: ["ignore", "pipe", "ignore"] });
    const [line] = await once(createInterface({ input: started.shell.stdout }), "line");
    const [program] = descendants(started.shell.pid).filter(({ pid }) => pid === Number(line));
    started.program = program;
  } else {
    started.child = spawn(binary, ["--automation"], { env, stdio: "ignore" });
  }
  return started;
}

async function stop(started) {
  if (started.child) await endProcessTree(started.child);
  if (started.shell) await endProcessTree(started.shell);
  rmSync(started.root, { recursive: true, force: true });
}

// Whether the port opened by the time the web view's first web process ran:
// the inspector server is bound, or not, before any web process starts.
async function inspectorOpens(allowed) {
  const started = await startWithInspector({ allowed });
  try {
    await waitFor(async () => (await portOpen(started.port)) || webProcessOf(started.child.pid),
      "the inspector port or the first web process", 30000);
    return await portOpen(started.port);
  } finally {
    await stop(started);
  }
}

test("the inspector port stays closed without the environment's permission", async () => {
  assert.equal(await inspectorOpens(false), false);
});

test("the inspector port opens for an allowed automation run", async () => {
  assert.equal(await inspectorOpens(true), true);
});

test("an automation run ends when the process that started it ends", async () => {
  const started = await startWithInspector({ allowed: true, underShell: true });
  try {
    assert.ok(started.program, "the program runs below its shell");
    await waitFor(() => portOpen(started.port), "the program's start", 30000);
    started.shell.kill("SIGKILL");
    await waitFor(() => !running(started.program), "the program to end with its parent", 10000);
  } finally {
    if (started.program && running(started.program)) process.kill(started.program.pid, "SIGKILL");
    await stop(started);
  }
});
