import { test } from "node:test";
import assert from "node:assert/strict";
import { settingsDefaults } from "../src/state/defaults.js";
import {
  CONNECT_TIMEOUT_RANGE, FONT_SIZE_RANGE, RECONNECT_RANGE, clampField, fontPresets, metricsSettingsFromForm,
  metricsThresholds, privilegeNoteKey, settingsFromForm, steppedFontSize,
} from "../src/views/settings/settings-rules.js";

const form = (overrides = {}) => ({
  closeAction: "tray", localPrivilege: "admin", fontFamily: fontPresets[2].value, fontSize: "16",
  theme: "dracula", reconnectMax: "5", connectTimeout: "30", autoReconnect: false, copyOnSelect: true,
  rightClickPaste: false, editBackup: false, transferChecksum: false, autoCheckUpdates: false, ...overrides,
});

test("a save writes every field of the dialog and keeps the other settings", () => {
  const before = { ...settingsDefaults(), metrics_interval_secs: 5, alert_rules: ["kept"] };
  const after = settingsFromForm(before, form(), "en");
  assert.deepEqual(after, {
    ...before,
    language: "en", close_action: "tray", local_shell_privilege: "admin",
    font_family: '"JetBrains Mono", "Cascadia Mono", Consolas, monospace', font_size: 16, theme: "dracula",
    copy_on_select: true, right_click_paste: false, auto_reconnect: false, reconnect_max_attempts: 5,
    connect_timeout_secs: 30, create_backup_on_edit: false, verify_transfer_checksum: false,
    auto_check_updates: false,
  });
  assert.notEqual(after, before);
  assert.equal(before.language, "zh-CN", "the stored record is replaced, not changed");
});

test("unknown choices fall back: close action and privilege to ask, a foreign font to the first preset", () => {
  const after = settingsFromForm(settingsDefaults(),
    form({ closeAction: "", localPrivilege: "root", fontFamily: "Comic Sans" }), "zh-CN");
  assert.equal(after.close_action, "ask");
  assert.equal(after.local_shell_privilege, "ask");
  assert.equal(after.font_family, '"Cascadia Mono", Consolas, monospace');
});

test("the number fields: empty gives the default, outside values are clamped", () => {
  const cases = [
    [FONT_SIZE_RANGE, "", 14], [FONT_SIZE_RANGE, "  ", 14], [FONT_SIZE_RANGE, "30", 24], [FONT_SIZE_RANGE, "5", 11],
    [FONT_SIZE_RANGE, "13.6", 14], [FONT_SIZE_RANGE, "abc", 14], [FONT_SIZE_RANGE, "11", 11],
    [CONNECT_TIMEOUT_RANGE, "", 15], [CONNECT_TIMEOUT_RANGE, "1", 3], [CONNECT_TIMEOUT_RANGE, "500", 120],
    [RECONNECT_RANGE, "", 3], [RECONNECT_RANGE, "0", 1], [RECONNECT_RANGE, "-4", 1], [RECONNECT_RANGE, "11", 10],
  ];
  for (const [range, text, expected] of cases) {
    assert.equal(clampField(text, range), expected, `${JSON.stringify(text)} in ${range.min}..${range.max}`);
  }
});

test("the thresholds: danger stays above warning, the lower bound winning", () => {
  const cases = [
    ["95", "90", 95, 96], ["95", "60", 95, 96], ["", "", 75, 90], ["", "80", 75, 80],
    ["40", "99", 40, 99], ["40", "120", 40, 99], ["20", "50", 40, 50], ["99", "99", 95, 99],
  ];
  for (const [warnText, dangerText, warn, danger] of cases) {
    assert.deepEqual(metricsThresholds(warnText, dangerText), { warn, danger }, `${warnText}/${dangerText}`);
  }
});

test("a metrics save: intervals off the list save as 2, a new visibility record", () => {
  const before = settingsDefaults();
  const visible = { cpu: false, memory: true };
  const after = metricsSettingsFromForm(before, { interval: "", processes: "12", warn: "70", danger: "85", visible });
  assert.equal(after.metrics_interval_secs, 2);
  assert.equal(after.metrics_process_limit, 12);
  assert.equal(after.metrics_warn_percent, 70);
  assert.equal(after.metrics_danger_percent, 85);
  assert.deepEqual(after.metrics_visible,
    { cpu: false, memory: true, swap: false, network: false, disk: false, processes: false, mounts: false });
  assert.equal(after.font_size, before.font_size);
  assert.equal(metricsSettingsFromForm(before, { interval: "90", processes: "", visible: {} }).metrics_interval_secs, 60);
  assert.equal(metricsSettingsFromForm(before, { interval: "10", processes: "", visible: {} }).metrics_process_limit, 6);
});

test("the font size step stops at the limits", () => {
  assert.equal(steppedFontSize(14, -1), 13);
  assert.equal(steppedFontSize(14, 1), 15);
  assert.equal(steppedFontSize(24, 1), null);
  assert.equal(steppedFontSize(11, -1), null);
  assert.equal(steppedFontSize(30, 1), 24, "a hand-edited size beyond the range comes back into it");
});

test("the privilege note follows elevation and the way back to a standard user", () => {
  assert.equal(privilegeNoteKey(false, true), null);
  assert.equal(privilegeNoteKey(true, true), "settings.privElevatedSwitchHint");
  assert.equal(privilegeNoteKey(true, false), "settings.privSystemUacOffHint");
});

test("the five font presets in their order, the last one translated", () => {
  assert.deepEqual(fontPresets.map((preset) => preset.label || preset.labelKey),
    ["Cascadia Mono", "Consolas", "JetBrains Mono", "Fira Code", "font.systemMono"]);
  assert.equal(fontPresets[4].value, "monospace");
});
