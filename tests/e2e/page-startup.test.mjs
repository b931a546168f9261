// The page's foundation in the real program: the order of its native calls
// at start-up, the debounced workbench save, the defaults of a first run,
// toasts, and a language switch through a workbench restore.
//
// One program run serves all tests, in file order: it starts with saved
// connections and no workbench file, and the later tests build on the file
// the save test writes.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startSession, waitFor } from "../harness/driver.mjs";
import { startKeyring } from "../harness/session_fixtures.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));

const ZH_DUP_TITLE = "复制连接";
const EN_DUP_TITLE = "Duplicate connection";
const PRESET_IDS = ["preset-update-apt", "preset-journal-tail", "preset-restart-service", "preset-domain-cert"];

const run = (session, script, args = []) => session.execute(script, args);
const recordedCalls = async (session, clear = false) => {
  const answer = await session.invoke("plugin:velkanter-test|calls", { clear });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
};
const workbenchPath = (session) => join(session.dirs.data, "workbench.json");
const readWorkbench = (session) => JSON.parse(readFileSync(workbenchPath(session), "utf8"));
const callName = (entry) => (entry.cmd === "plugin:event|listen" ? `listen ${entry.event}` : entry.cmd);
const countOf = (calls, name) => calls.filter((entry) => entry.cmd === name).length;

describe("page start-up and state", () => {
  let session;
  // Duplicating a profile copies its saved secret, so the keyring is asked.
  let keyring;

  before(async () => {
    session = await startSession({
      prepare(dirs) {
        copyFileSync(join(here, "..", "data", "connections_full.json"), join(dirs.data, "connections.json"));
      },
    });
    // Start-up ends with the connection list in the sidebar.
    await waitFor(
      () => run(session, "return document.querySelectorAll('#connection-list [data-profile]').length >= 4"),
      "the saved connections in the sidebar");
    keyring = await startKeyring();
  });

  after(async () => {
    if (session) await session.close();
    if (keyring) await keyring.stop();
  });

  test("the native calls of start-up come in their fixed order", async () => {
    const names = (await recordedCalls(session)).map(callName);
    const at = (name) => {
      const index = names.indexOf(name);
      assert.notEqual(index, -1, `${name} was not called; calls: ${names.join(", ")}`);
      return index;
    };
    const closeSubscription = at("listen app-close-requested");
    const restore = at("load_workbench_state");
    const elevation = at("elevation_status");
    const tray = at("sync_tray_language");
    const steps = [
      ["listen app-close-requested", closeSubscription],
      ["load_workbench_state and elevation_status", Math.max(restore, elevation)],
      ["sync_tray_language", tray],
      ["listen drag-drop", at("listen drag-drop")],
      ["list_transfers", at("list_transfers")],
      ["listen transfer-event", at("listen transfer-event")],
      ["listen session-event", at("listen session-event")],
      ["listen session-warning", at("listen session-warning")],
      ["list_connections", at("list_connections")],
    ];
    // The restore and the elevation status are started together, before anything that follows.
    assert.ok(Math.min(restore, elevation) > closeSubscription, names.join(", "));
    for (let i = 1; i < steps.length; i += 1) {
      assert.ok(steps[i - 1][1] < steps[i][1], `${steps[i - 1][0]} before ${steps[i][0]}; calls: ${names.join(", ")}`);
    }
    // The updater's version question belongs to the late set-ups, before the list.
    if (names.includes("app_version")) {
      assert.ok(at("app_version") > at("listen session-warning") && at("app_version") < at("list_connections"));
    }
    assert.equal(names.lastIndexOf("list_connections"), at("list_connections"), "the list is loaded once");
    assert.equal(countOf(await recordedCalls(session), "save_workbench_state"), 0, "start-up saves nothing");
    assert.equal(existsSync(workbenchPath(session)), false);
  });

  test("without a workbench file the four preset snippets are shown", async () => {
    await run(session, "document.getElementById('quick-snippets-open').click(); return true");
    await waitFor(() => run(session, "return document.getElementById('snippets-dialog').open"), "the snippets dialog");
    const ids = await run(session,
      "return [...document.querySelectorAll('#snippet-list [data-snippet-id]')].map((card) => card.getAttribute('data-snippet-id'))");
    assert.deepEqual(ids, PRESET_IDS);
    const firstName = await run(session,
      "return document.querySelector('#snippet-list [data-snippet-id=\"preset-update-apt\"] .snippet-name').textContent");
    assert.equal(firstName, "更新系统软件包 (Debian/Ubuntu)");
    await run(session, "document.getElementById('snippets-dialog').close(); return true");
  });

  test("five changes 50 ms apart cause one save carrying the last of them", async () => {
    await recordedCalls(session, true);
    // Each press of a connection's favourite mark changes its stored metadata.
    // The list re-sorts on every press, so the mark is found by its profile each time.
    const clicked = await session.executeAsync(`
      const id = document.querySelector('#connection-list [data-fav]').getAttribute('data-fav');
      for (let i = 0; i < 5; i += 1) {
        if (i > 0) await new Promise((resolve) => setTimeout(resolve, 50));
        document.querySelector('#connection-list [data-fav="' + id + '"]').click();
      }
      return id;`);
    assert.equal(clicked.ok, true, JSON.stringify(clicked));
    const profileId = clicked.value;

    await waitFor(async () => countOf(await recordedCalls(session), "save_workbench_state") > 0 && existsSync(workbenchPath(session)),
      "the debounced save");
    // Well past the debounce: a second save would have been sent by now.
    const settled = Date.now() + 600;
    await waitFor(async () => Date.now() > settled, "the quiet period");
    assert.equal(countOf(await recordedCalls(session), "save_workbench_state"), 1);

    const stored = readWorkbench(session);
    assert.equal(stored.connection_meta[profileId].favorite, true, JSON.stringify(stored.connection_meta));
    // The first save writes the defaults of the first run along with the change.
    assert.deepEqual(stored.snippets.map((snippet) => snippet.id), PRESET_IDS);
    assert.deepEqual(stored.settings.alert_rules.map((rule) => rule.id), ["alert-cpu", "alert-mem", "alert-disk"]);
    assert.equal(stored.schema_version, 1);
  });

  test("a failed command shows its text as an error toast, as text", async () => {
    const marker = "<img src=x id=toast-injected>复制失败 & <b>bold</b>";
    await run(session, `window.__velkanterTest.setCommandOverride('duplicate_connection', () => { throw arguments[0]; });
      document.querySelector('#connection-list [data-dup]').click(); return true`, [marker]);
    await waitFor(() => run(session, "return document.getElementById('toast').textContent === arguments[0]", [marker]),
      "the error toast");
    const toast = await run(session, `const toast = document.getElementById('toast');
      return { error: toast.classList.contains('error'), visible: toast.classList.contains('visible'),
               children: toast.children.length, injected: !!document.getElementById('toast-injected') };`);
    assert.deepEqual(toast, { error: true, visible: true, children: 0, injected: false });
    await run(session, "window.__velkanterTest.clearCommandOverrides(); return true");
  });

  test("a restore with another stored language re-renders texts and attributes", async () => {
    const texts = () => run(session, `return [document.getElementById('add-connection').title,
      document.getElementById('quick-snippets-open').title,
      document.querySelector('#connection-list [data-dup]').title]`);
    assert.deepEqual(await texts(), ["新建连接 (Ctrl+N)", "常用命令 (Ctrl+K)", ZH_DUP_TITLE]);

    // The stored language changes on disk; a duplicate restores the workbench from the file.
    const stored = readWorkbench(session);
    stored.settings.language = "en";
    writeFileSync(workbenchPath(session), JSON.stringify(stored));
    const original = await run(session, "return document.querySelector('#connection-list [data-dup]').getAttribute('data-dup')");
    await run(session, "document.querySelector('#connection-list [data-dup]').click(); return true");

    await waitFor(() => run(session, "return document.getElementById('add-connection').title === 'New Connection (Ctrl+N)'"),
      "the English texts");
    // Markup attributes and the texts a view renders itself both follow.
    assert.deepEqual(await texts(), ["New Connection (Ctrl+N)", "Command Snippets (Ctrl+K)", EN_DUP_TITLE]);
    const toast = await waitFor(async () => {
      const shown = await run(session, `const toast = document.getElementById('toast');
        return { text: toast.textContent, error: toast.classList.contains('error') };`);
      return shown.text.startsWith("Duplicated") ? shown : null;
    }, "the success toast");
    assert.equal(toast.error, false);
    const name = await run(session, "return document.querySelector('#connection-list [data-profile=\"' + arguments[0] + '\"]') !== null", [original]);
    assert.equal(name, true);
    assert.equal(await run(session, "return document.querySelectorAll('#connection-list [data-profile]').length"), 5);
  });
});
