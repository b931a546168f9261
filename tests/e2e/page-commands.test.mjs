// The page's title bar in the real program: the close choice through the
// page's own buttons and the window manager's close request, and the window
// buttons with a window manager on the headless display.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { endProcessTree } from "../harness/processes.mjs";
import { startSession, waitFor } from "../harness/driver.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));

function workbenchWith(settings) {
  const state = JSON.parse(readFileSync(join(here, "..", "data", "workbench_default.json"), "utf8"));
  Object.assign(state.settings, settings);
  return state;
}

const readWorkbench = (session) => JSON.parse(readFileSync(join(session.dirs.data, "workbench.json"), "utf8"));
const windowState = async (session) => (await session.invoke("plugin:velkanter-test|window_state")).value;
const run = (session, script, args = []) => session.execute(script, args);
const pageReady = (session) => waitFor(
  () => run(session, "return !!document.getElementById('win-close') && document.getElementById('admin-launch-label').textContent !== ''"),
  "the page's title bar");
// The page's own click handlers, as a press would reach them.
const clickCss = (session, selector) => run(session, "document.querySelector(arguments[0]).click(); return true", [selector]);

async function withSession(settings, body) {
  const session = await startSession({
    prepare(dirs) {
      writeFileSync(join(dirs.data, "workbench.json"), JSON.stringify(workbenchWith(settings)));
    },
  });
  try {
    await pageReady(session);
    await body(session);
  } finally {
    await session.close();
  }
}

test("close choice: ask with remember stores tray before hiding, and the next close hides at once", async () => {
  await withSession({ close_action: "ask" }, async (session) => {
    await clickCss(session, "#win-close");
    assert.equal(await run(session, "return document.getElementById('close-confirm-dialog').open"), true);
    // the box clear: the window hides, nothing is stored
    await clickCss(session, "#close-action-tray");
    await waitFor(async () => !(await windowState(session)).visible, "the window to hide");
    assert.equal(readWorkbench(session).settings.close_action, "ask");
    await session.invoke("plugin:velkanter-test|show_window");

    // a close request from the window manager asks through the page too
    const prevented = await session.invoke("plugin:velkanter-test|close_request");
    assert.deepEqual(prevented, { ok: true, value: true });
    await waitFor(() => run(session, "return document.getElementById('close-confirm-dialog').open"), "the close dialog");
    await clickCss(session, "#close-confirm-remember");
    await clickCss(session, "#close-action-tray");
    await waitFor(async () => !(await windowState(session)).visible, "the window to hide");
    assert.equal(readWorkbench(session).settings.close_action, "tray");
    await session.invoke("plugin:velkanter-test|show_window");

    await clickCss(session, "#win-close");
    await waitFor(async () => !(await windowState(session)).visible, "the window to hide at once");
    assert.equal(await run(session, "return document.getElementById('close-confirm-dialog').open"), false);
  });
});

// The open dialog's box against its rows, and whether each shown button is
// the element at its own centre.
const DIALOG_FACTS = `
  const dialog = document.getElementById(arguments[0]);
  const box = dialog.getBoundingClientRect();
  const rows = [...dialog.querySelectorAll(':scope > .modal-shell > *')];
  const buttons = [...dialog.querySelectorAll('button')].filter((b) => b.getClientRects().length > 0);
  return {
    open: dialog.open,
    whole: box.height > 40 && dialog.scrollHeight <= dialog.clientHeight + 1
      && rows.every((row) => { const r = row.getBoundingClientRect(); return r.height > 0 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5; }),
    unreachable: buttons.filter((button) => {
      const r = button.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !hit || !button.contains(hit);
    }).map((button) => button.id || button.className),
  };`;

test("close choice: the window's × asks in a whole dialog, and 直接关闭 ends the program", async () => {
  await withSession({ close_action: "ask" }, async (session) => {
    // real presses: the driver refuses a press on a button that something else covers
    await session.click(await session.findCss("#win-close"));
    await waitFor(() => run(session, "return document.getElementById('close-confirm-dialog').open"), "the close dialog");
    await sleep(200);
    assert.deepEqual(await run(session, DIALOG_FACTS, ["close-confirm-dialog"]),
      { open: true, whole: true, unreachable: [] });
    if (process.env.VELKANTER_SCREENSHOT_DIR) {
      const image = await session.screenshot();
      writeFileSync(join(process.env.VELKANTER_SCREENSHOT_DIR, "e2e-close-choice.png"), Buffer.from(image, "base64"));
    }
    assert.equal((await windowState(session)).visible, true);
    // the answer to the press may not make it back before the program is gone
    await session.click(await session.findCss("#close-action-exit")).catch(() => null);
    await session.waitForEnd("the program to end");
  });
});

test("close choice: exit ends the program without a dialog", async () => {
  const session = await startSession({
    prepare(dirs) {
      writeFileSync(join(dirs.data, "workbench.json"), JSON.stringify(workbenchWith({ close_action: "exit" })));
    },
  });
  try {
    await pageReady(session);
    await run(session, "setTimeout(() => document.getElementById('win-close').click(), 50); return true");
    await session.waitForEnd("the program to end");
  } finally {
    await session.close();
  }
});

// Maximize and minimize need a window manager on the headless display.
const windowManager = spawnSync("sh", ["-c", "command -v openbox"]).status === 0 ? "openbox" : null;

async function withWindowManager(body) {
  const manager = spawn(windowManager, [], { stdio: "ignore" });
  try {
    await sleep(300);
    await withSession({}, body);
  } finally {
    await endProcessTree(manager);
  }
}

async function doublePress(session, selector) {
  const [x, y] = await run(session, `const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, [selector]);
  await session.input(`a double press on ${selector}`, () => session.command("POST", "/actions", { actions: [{
    type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
    actions: [
      { type: "pointerMove", duration: 0, origin: "viewport", x, y },
      { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
      { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
    ],
  }] }));
}

test("window buttons: minimize, maximize and restore; a double press on the title bar toggles once",
  { skip: !windowManager && "needs a window manager (openbox)" }, async () => {
    await withWindowManager(async (session) => {
      const title = () => run(session, "return document.getElementById('win-maximize').title");
      await clickCss(session, "#win-maximize");
      await waitFor(async () => (await windowState(session)).maximized, "the maximized window");
      await waitFor(async () => (await title()) === "还原", "the restore title");
      await clickCss(session, "#win-maximize");
      await waitFor(async () => !(await windowState(session)).maximized, "the restored window");
      await waitFor(async () => (await title()) === "最大化", "the maximize title");

      await doublePress(session, "#titlebar-drag-spacer");
      await waitFor(async () => (await windowState(session)).maximized, "the double press to maximize");
      await sleep(800);
      assert.equal((await windowState(session)).maximized, true, "maximized once, not restored again");
      assert.equal(await title(), "还原");

      await clickCss(session, "#win-minimize");
      await waitFor(async () => (await windowState(session)).minimized, "the minimized window");
    });
  });
