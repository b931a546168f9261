// The web view's automation port opens only with both the switch and the
// environment's permission.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, rmSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { binary } from "./driver.mjs";

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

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

// Starts the program with an inspector address and reports whether the
// port opened within the time a normal start takes.
async function inspectorOpens(allowed) {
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
  const program = spawn(binary, ["--automation"], { env, stdio: "ignore" });
  try {
    const deadline = Date.now() + 5000;
    while (Date.now() < deadline) {
      if (await portOpen(port)) return true;
      await sleep(200);
    }
    return false;
  } finally {
    program.kill("SIGTERM");
    await new Promise((resolve) => (program.exitCode !== null ? resolve() : program.once("exit", resolve)));
    rmSync(root, { recursive: true, force: true });
  }
}

test("the inspector port stays closed without the environment's permission", async () => {
  assert.equal(await inspectorOpens(false), false);
});

test("the inspector port opens for an allowed automation run", async () => {
  assert.equal(await inspectorOpens(true), true);
});
