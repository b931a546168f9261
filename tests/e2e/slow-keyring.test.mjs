// Saving a password profile while the keyring takes its time, as it does
// while its unlock prompt waits for the user: the real program against a
// throwaway keyring behind slow-keyring, which holds the answer of every
// write back for four seconds. The window must go on painting and answering
// meanwhile, and the save must land once the keyring answers.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startSession, waitFor } from "../harness/driver.mjs";
import { endProcessTree } from "../harness/processes.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const slowKeyring = process.env.VELKANTER_SLOW_KEYRING;
const HOLD_MS = 4000;
const installed = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
const skip = !slowKeyring ? "needs VELKANTER_SLOW_KEYRING (set by the build's test entry)"
  : !["gnome-keyring-daemon", "dbus-run-session", "secret-tool"].every(installed)
    ? "needs gnome-keyring-daemon, dbus-run-session and secret-tool (scripts/setup)" : false;

let keyring;
let busAddress;
let session;

// with-keyring's throwaway keyring behind slow-keyring; the command inside
// tells the address of the bus where the slow keyring answers, then waits.
async function startSlowKeyring() {
  const child = spawn(join(here, "../keyring/with-keyring"),
    [slowKeyring, String(HOLD_MS), "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 3600'],
    // No stream of ours goes to the keyring daemon, which leaves the tree
    // and would hold it open after the test.
    { stdio: ["ignore", "pipe", "ignore"] });
  const lines = createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", () => reject(new Error("slow-keyring ended before it served")));
  });
  lines.close();
  child.stdout.destroy();
  return { child, address };
}

before(async () => {
  if (skip) return;
  keyring = await startSlowKeyring();
  busAddress = keyring.address;
  session = await startSession({ environment: { DBUS_SESSION_BUS_ADDRESS: busAddress } });
});

after(async () => {
  if (session) await session.close();
  if (keyring) await endProcessTree(keyring.child);
});

const run = (script, ...args) => session.execute(script, args);
const open = (selector) => run("const e = document.querySelector(arguments[0]); return !!e && e.open;", selector);

function keyringLookup(target) {
  const found = spawnSync("secret-tool", ["lookup", "target", target],
    { encoding: "utf8", env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress } });
  return found.status === 0 ? found.stdout : null;
}

test("a password profile saved while the keyring is slow: the window paints and answers meanwhile", { skip }, async () => {
  const password = `pw-${process.pid}-${Date.now()}`;
  await waitFor(async () => run("return !!document.querySelector('#welcome-add');"), "the welcome page");
  await session.clickOn("#welcome-add");
  assert.equal(await open("#connection-dialog"), true);
  await session.sendKeys('#connection-form [name="name"]', "slow-keyring");
  await session.sendKeys('#connection-form [name="host"]', "192.0.2.10");
  await session.sendKeys('#connection-form [name="username"]', "ops");
  await session.sendKeys('#connection-form [name="password"]', password);
  await session.clickOn("#connection-submit-btn");

  // While the save waits on the keyring: a command answers, frames are
  // painted, and the driver gets a picture of the window.
  const meanwhile = await session.untilInPage(
    "return document.querySelector('#connection-submit-btn').disabled;", "the save to be under way");
  assert.equal(meanwhile, true);
  const during = await session.executeAsync(`
    const version = await window.__velkanter.invoke("app_version", {});
    let frames = 0;
    const started = performance.now();
    await new Promise((resolve) => {
      const count = () => { frames += 1; if (performance.now() - started < 400) requestAnimationFrame(count); else resolve(); };
      requestAnimationFrame(count);
    });
    const submit = document.querySelector('#connection-submit-btn');
    return { version, frames, pending: submit.disabled && document.querySelector('#connection-dialog').open };`);
  assert.equal(during.ok, true, JSON.stringify(during));
  assert.equal(typeof during.value.version, "string");
  assert.ok(during.value.frames >= 1, `frames painted meanwhile: ${during.value.frames}`);
  const picture = Buffer.from(await session.screenshot(), "base64");
  assert.equal(picture.subarray(1, 4).toString(), "PNG");
  assert.equal(during.value.pending, true, "the save was still waiting on the keyring");
  assert.equal(await open("#connection-dialog"), true, "the form stays until the keyring has answered");

  // Then the keyring answers and the save lands, the password in the keyring.
  await waitFor(async () => !(await open("#connection-dialog")), "the form to close after saving", 30000);
  const listed = await session.invoke("list_connections");
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.equal(listed.value.length, 1);
  assert.equal(listed.value[0].name, "slow-keyring");
  assert.equal(keyringLookup(`${listed.value[0].id}.Velkanter/connection`), password);
});
