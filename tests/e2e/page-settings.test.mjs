// The settings dialog in the real program, as a new user meets it: opened
// with the title bar's gear and with Ctrl+,, English and another theme
// chosen and saved, and the program started again on the file that save
// wrote comes up in English with that theme, its tray menu in English too.
// With VELKANTER_SCREENSHOT_DIR set the test leaves the dialog's
// screenshots in both languages there.

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startSession, waitFor } from "../harness/driver.mjs";

const run = (session, script, args = []) => session.execute(script, args);
const workbenchPath = (session) => join(session.dirs.data, "workbench.json");

let session;
after(async () => {
  if (session) await session.close();
});

async function startUntilListed(prepare) {
  const started = await startSession({ prepare });
  await started.untilInPage(
    "return document.querySelector('#connection-list .empty-connections, #connection-list [data-profile]')",
    "the start-up to reach the connection list");
  return started;
}

async function snap(name) {
  const dir = process.env.VELKANTER_SCREENSHOT_DIR;
  if (!dir) return;
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

async function trayShowText() {
  const answer = await session.invoke("plugin:velkanter-test|tray_texts");
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value === null ? null : answer.value.show;
}

const dialogOpen = () => run(session, "return document.getElementById('settings-dialog').open");

async function choose(selectId, value) {
  await session.clickOn(`.ui-select:has(> #${selectId}) .ui-select-trigger`);
  await session.clickOn(`.ui-select-menu .ui-select-option[data-value="${value}"]`);
}

async function pressCtrlComma() {
  await session.input("Ctrl+,", () => session.command("POST", "/actions", { actions: [{
    type: "key", id: "keyboard",
    actions: [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "," },
      { type: "keyUp", value: "," }, { type: "keyUp", value: "\uE009" }],
  }] }));
}

const windowFacts = () => run(session, `return {
  lang: document.documentElement.lang,
  theme: document.documentElement.getAttribute('data-theme'),
  gear: document.getElementById('open-settings').title,
  welcome: document.querySelector('#welcome h1, #welcome h2').textContent.trim(),
  background: getComputedStyle(document.body).backgroundColor,
}`);

test("the gear and Ctrl+, open settings; English and a light theme saved stay after a restart", async () => {
  session = await startUntilListed();
  const first = await windowFacts();
  assert.equal(first.lang, "zh-CN");
  assert.equal(first.theme, "obsidian-emerald");
  assert.equal(await trayShowText(), "显示 Velkanter");

  await session.clickOn("#open-settings");
  await waitFor(dialogOpen, "the settings dialog from the gear");
  await snap("settings-program-zh-CN");
  await session.clickOn("#settings-dialog .dialog-actions-right .close-dialog");
  await waitFor(async () => !(await dialogOpen()), "the dialog closed by cancel");

  await session.clickOn("#welcome");
  await pressCtrlComma();
  await waitFor(dialogOpen, "the settings dialog from Ctrl+,");
  await choose("setting-language", "en");
  await choose("setting-theme", "catppuccin-latte");
  await session.clickOn("#settings-form button[type=submit]");
  await waitFor(async () => !(await dialogOpen()), "the dialog closed by the save");
  const saved = await windowFacts();
  assert.equal(saved.lang, "en");
  assert.equal(saved.theme, "catppuccin-latte");
  assert.equal(saved.gear, "Workbench & Terminal Settings (Ctrl+,)");
  await waitFor(async () => (await trayShowText()) === "Show Velkanter", "the tray menu in English");

  await waitFor(() => {
    try {
      const stored = JSON.parse(readFileSync(workbenchPath(session), "utf8")).settings;
      return stored.language === "en" && stored.theme === "catppuccin-latte";
    } catch {
      return false;
    }
  }, "workbench.json with the new settings");
  const file = readFileSync(workbenchPath(session), "utf8");
  await session.close();
  session = undefined;

  session = await startUntilListed((dirs) => writeFileSync(join(dirs.data, "workbench.json"), file));
  const restarted = await windowFacts();
  assert.deepEqual(restarted, saved, "the restarted window matches the saved one");
  await waitFor(async () => (await trayShowText()) === "Show Velkanter", "the tray menu in English after the restart");
  assert.notEqual(restarted.welcome, first.welcome, "the welcome page is in English");
  assert.equal(restarted.background, "rgb(220, 224, 232)", "the light theme's canvas");
  assert.notEqual(first.background, restarted.background);
  await session.clickOn("#open-settings");
  await waitFor(dialogOpen, "the settings dialog after the restart");
  await snap("settings-program-en");
});
