// The dialog frames in a real web view: every dialog of the page, opened
// modally, is as tall as its content and each of its buttons can be pressed
// where it is drawn. With VELKANTER_SCREENSHOT_DIR set the tests leave a
// screenshot of each dialog there.

import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { pageHelpers } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const { openPage, snap } = pageHelpers(suite);

// What a user meets in the open dialog `id`: its box against its content
// (the dialog's own children and the rows of a modal shell must lie inside
// the box, and nothing may overflow it), and, for every shown button, the
// element found at the button's centre and whether its text fits in it.
const MEASURE = `
  const dialog = document.getElementById(arguments[0]);
  const box = dialog.getBoundingClientRect();
  const shown = (element) => element.getClientRects().length > 0;
  const rows = [...dialog.children, ...dialog.querySelectorAll(':scope > .modal-shell > *')].filter(shown);
  const outside = rows.filter((row) => {
    const rect = row.getBoundingClientRect();
    return rect.top < box.top - 0.5 || rect.bottom > box.bottom + 0.5 || rect.height === 0;
  }).map((row) => row.className || row.tagName);
  const buttons = [...dialog.querySelectorAll('button')].filter(shown).map((button) => {
    const rect = button.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return {
      button: button.id || button.className || button.textContent,
      reachable: !!hit && (hit === button || button.contains(hit)),
      fits: button.scrollWidth <= button.clientWidth + 1 && button.scrollHeight <= button.clientHeight + 1,
      width: Math.round(rect.width), height: Math.round(rect.height),
    };
  });
  return {
    open: dialog.open, height: Math.round(box.height), clientHeight: dialog.clientHeight,
    scrollHeight: dialog.scrollHeight, outside, buttons,
  };`;

const measure = (id) => browser.run(MEASURE, id);

function assertWhole(facts, id) {
  assert.equal(facts.open, true, `${id} is open`);
  assert.ok(facts.height > 40, `${id} has a box: ${JSON.stringify(facts)}`);
  assert.ok(facts.scrollHeight <= facts.clientHeight + 1, `${id} holds its content: ${JSON.stringify(facts)}`);
  assert.deepEqual(facts.outside, [], `${id}: rows outside the box`);
  assert.ok(facts.buttons.length > 0, `${id} has buttons`);
  for (const button of facts.buttons) {
    assert.ok(button.reachable, `${id}: ${JSON.stringify(button)} cannot be pressed`);
    assert.ok(button.fits, `${id}: the text of ${JSON.stringify(button)} spills out`);
  }
}

test("every dialog of the page is as tall as its content and each of its buttons can be pressed", async () => {
  await openPage();
  const ids = await browser.run("return [...document.querySelectorAll('dialog')].map((d) => d.id)");
  assert.ok(ids.length >= 18, JSON.stringify(ids));
  for (const id of ids) {
    await browser.run("document.getElementById(arguments[0]).showModal()", id);
    await sleep(30);
    assertWhole(await measure(id), id);
    await snap(`frame-${id}`);
    await browser.run("document.getElementById(arguments[0]).close()", id);
  }
});

test("the close choice, relaunch and privilege dialogs open whole from their controls", async () => {
  await openPage({ answers: { list_connections: [] } });
  const opened = [
    ["#win-close", "close-confirm-dialog", "dialog-close-choice"],
    ["#admin-launch-btn", "relaunch-admin-dialog", "dialog-relaunch"],
    ['[data-local-shell="power_shell"]', "local-shell-privilege-dialog", "dialog-local-privilege"],
  ];
  for (const [control, id, shot] of opened) {
    await browser.run("document.querySelector(arguments[0]).click()", control);
    await waitUntil(() => browser.run("return document.getElementById(arguments[0]).open", id), id);
    await sleep(100);
    assertWhole(await measure(id), id);
    await snap(shot);
    await browser.run("document.querySelector(arguments[0]).click()", `#${id} .dialog-actions .close-dialog`);
    assert.equal(await browser.run("return document.getElementById(arguments[0]).open", id), false, `${id}: cancel`);
  }
});

test("the connect dialog: a round close button in its heading, a cancel button of its row", async () => {
  const profile = {
    id: "p1", name: "web-01", host: "127.0.0.1", port: 2222, username: "tester", auth: "password",
    private_key_path: null, updated_at: 100,
  };
  await openPage({
    answers: {
      list_connections: [profile],
      discover_host_key: {
        code: "host_key_confirmation", algorithm: "ssh-ed25519", fingerprint: "SHA256:Zm9vYmFyYmF6cXV4cXV1eA",
        host_key: "ssh-ed25519 AAAAC3Nza", changed: false, previous_fingerprint: null,
      },
    },
    failures: { connect_saved: "首次连接需要确认服务器身份", connect: "此连接尚未保存登录密码，请输入密码后继续" },
  });
  await browser.run('document.querySelector(\'[data-profile="p1"] .connection-open\').click()');
  await waitUntil(() => browser.run("return !document.getElementById('accept-once').disabled"), "the discovered key");
  await browser.run("document.getElementById('accept-once').click()");
  await waitUntil(() => browser.run("return !document.getElementById('password-entry').classList.contains('hidden')"),
    "the password entry");
  await sleep(100);
  assertWhole(await measure("connect-dialog"), "connect-dialog");
  const shapes = await browser.run(`
    const shape = (element) => {
      const rect = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      return { width: Math.round(rect.width), height: Math.round(rect.height), left: Math.round(rect.left),
        right: Math.round(rect.right), radius: style.borderTopLeftRadius };
    };
    return {
      heading: shape(document.querySelector('#connect-dialog .dialog-heading .close-dialog')),
      cancel: shape(document.querySelector('#connect-dialog .dialog-actions .close-dialog')),
      once: shape(document.getElementById('accept-once')),
      save: shape(document.getElementById('accept-save')),
    };`);
  assert.deepEqual([shapes.heading.width, shapes.heading.height, shapes.heading.radius], [30, 30, "50%"]);
  assert.notEqual(shapes.cancel.radius, "50%");
  for (const button of [shapes.cancel, shapes.once, shapes.save]) assert.ok(button.height >= 40, JSON.stringify(shapes));
  assert.ok(shapes.cancel.right <= shapes.once.left && shapes.once.right <= shapes.save.left, JSON.stringify(shapes));
  assert.ok(shapes.save.width >= 126, JSON.stringify(shapes));
  await snap("dialog-connect");
});
