import { test } from "node:test";
import assert from "node:assert/strict";
import { adminPillView, closeActionOf, relaunchDialogView } from "../src/views/window/titlebar-rules.js";

test("close setting: tray and exit act at once, anything else asks", () => {
  const cases = [["tray", "tray"], ["exit", "exit"], ["ask", "ask"], ["", "ask"], [undefined, "ask"], ["Tray", "ask"]];
  for (const [setting, action] of cases) assert.equal(closeActionOf(setting), action, String(setting));
});

test("administrator pill and relaunch dialog by elevation state and open tabs", () => {
  assert.deepEqual(adminPillView(false, false), { labelKey: "titlebar.adminLaunch", titleKey: "titlebar.adminLaunchTitle" });
  assert.deepEqual(adminPillView(true, true), { labelKey: "titlebar.adminActive", titleKey: "titlebar.adminSwitchStandardTitle" });
  assert.deepEqual(adminPillView(true, false), { labelKey: "titlebar.adminSystem", titleKey: "titlebar.adminSystemTitle" });
  const pick = (view) => [view.mode, view.eyebrow, view.descKey, view.buttonKey, view.count];
  assert.deepEqual(pick(relaunchDialogView(false, false, 0)),
    ["admin", "UAC ELEVATION", "titlebar.adminRelaunchZeroDesc", "titlebar.adminRelaunchBtn", 0]);
  assert.deepEqual(pick(relaunchDialogView(false, true, 3)),
    ["admin", "UAC ELEVATION", "titlebar.adminRelaunchDesc", "titlebar.adminRelaunchBtn", 3]);
  assert.deepEqual(pick(relaunchDialogView(true, true, 2)),
    ["standard", "STANDARD MODE", "titlebar.standardRelaunchDesc", "titlebar.standardRelaunchBtn", 2]);
  assert.deepEqual(pick(relaunchDialogView(true, true, 0)),
    ["standard", "STANDARD MODE", "titlebar.standardRelaunchZeroDesc", "titlebar.standardRelaunchBtn", 0]);
  assert.deepEqual(relaunchDialogView(true, false, 4), { toastKey: "titlebar.adminSystemLockedNotify" });
});
