// The settings dialog and the metrics settings dialog. The settings dialog
// previews theme and language while it is open and puts the stored ones back
// whenever it closes; a save makes the stored ones agree first.

import { CommandBridge } from "../../bridge/commands.js";
import { currentLanguage, languageChoices, onLanguageChange, setLanguage, translate } from "../../i18n/index.js";
import { PageState, scheduleWorkbenchSave } from "../../state/page-state.js";
import { applyTheme, fontLabel, themeLabel, themeList } from "../../themes/themes.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { syncSelect } from "../../widgets/select.js";
import { collaborators, provideCollaborators } from "../collaborators.js";
import { refreshActiveMetrics, restartMetricsPolling, setMetricsCustomizeHandler } from "../ops/metrics-panel.js";
import { renderLocalPrivilegeToggle } from "../connections/sidebar.js";
import { applyTerminalSettings } from "../sessions/terminal-view.js";
import {
  CLOSE_ACTIONS, METRICS_CARDS, PRIVILEGES, fontPresets, metricsSettingsFromForm, oneOf, presetFont,
  privilegeNoteKey, settingsFromForm, steppedFontSize,
} from "./settings-rules.js";

const settings = () => PageState.workbench.settings;
const field = (id) => requireElement(`#${id}`);
const settingsDialog = () => field("settings-dialog");
const metricsDialog = () => field("metrics-settings-dialog");

const SELECT_IDS = ["setting-language", "setting-theme", "setting-font-family", "setting-close-action",
  "setting-local-privilege"];

const BOXES = [
  ["setting-auto-reconnect", "auto_reconnect", "autoReconnect"],
  ["setting-copy-on-select", "copy_on_select", "copyOnSelect"],
  ["setting-right-click-paste", "right_click_paste", "rightClickPaste"],
  ["setting-edit-backup", "create_backup_on_edit", "editBackup"],
  ["setting-transfer-checksum", "verify_transfer_checksum", "transferChecksum"],
  ["setting-auto-updates", "auto_check_updates", "autoCheckUpdates"],
];

function fillOptions(select, choices) {
  const doc = select.ownerDocument;
  select.replaceChildren(...choices.map(({ value, label }) => {
    const option = doc.createElement("option");
    option.value = value;
    option.textContent = label;
    return option;
  }));
}

// Keeps the value the select has (the user's choice while the dialog is
// open), else takes the stored one.
function keepOrStored(select, stored) {
  return select.value !== "" ? select.value : stored;
}

function showPrivilegeNote() {
  const note = field("settings-priv-note");
  const key = privilegeNoteKey(PageState.isElevated, PageState.canDeelevate);
  note.textContent = key ? translate(key) : "";
  note.classList.toggle("hidden", key === null);
}

export function fillSettingsChoices() {
  const stored = settings();

  const language = field("setting-language");
  const chosenLanguage = keepOrStored(language, stored.language) || "zh-CN";
  fillOptions(language, languageChoices.map(({ code, label }) => ({ value: code, label })));
  language.value = chosenLanguage;

  const font = field("setting-font-family");
  const chosenFont = presetFont(keepOrStored(font, stored.font_family));
  fillOptions(font, fontPresets.map((preset) => ({ value: preset.value, label: fontLabel(preset) })));
  font.value = chosenFont;

  const theme = field("setting-theme");
  const chosenTheme = keepOrStored(theme, stored.theme);
  fillOptions(theme, themeList.map((record) => ({ value: record.id, label: themeLabel(record) })));
  theme.value = chosenTheme;

  const close = field("setting-close-action");
  close.value = oneOf(keepOrStored(close, stored.close_action), CLOSE_ACTIONS, "ask");

  const privilege = field("setting-local-privilege");
  privilege.disabled = false;
  privilege.value = oneOf(keepOrStored(privilege, stored.local_shell_privilege), PRIVILEGES, "ask");
  syncSelect(privilege);

  showPrivilegeNote();
}

export function openSettingsDialog() {
  for (const id of SELECT_IDS) field(id).value = "";
  fillSettingsChoices();
  const stored = settings();
  field("setting-font-size").value = String(stored.font_size);
  field("setting-connect-timeout").value = String(stored.connect_timeout_secs);
  field("setting-reconnect-max").value = String(stored.reconnect_max_attempts);
  for (const [id, key] of BOXES) {
    field(id).checked = key === "auto_check_updates" ? stored[key] !== false : Boolean(stored[key]);
  }
  if (!settingsDialog().open) settingsDialog().showModal();
}

function revertPreview() {
  const stored = settings();
  const root = globalThis.document.documentElement;
  if (root.getAttribute("data-theme") !== stored.theme) applyTheme(stored.theme);
  if (currentLanguage() !== stored.language) setLanguage(stored.language, true);
}

function settingsFormValues() {
  const values = {
    closeAction: field("setting-close-action").value,
    localPrivilege: field("setting-local-privilege").value,
    fontFamily: field("setting-font-family").value,
    fontSize: field("setting-font-size").value,
    theme: field("setting-theme").value,
    reconnectMax: field("setting-reconnect-max").value,
    connectTimeout: field("setting-connect-timeout").value,
  };
  for (const [id, , name] of BOXES) values[name] = field(id).checked;
  return values;
}

function saveSettings(event) {
  event.preventDefault();
  const language = setLanguage(field("setting-language").value, false);
  PageState.workbench.settings = settingsFromForm(settings(), settingsFormValues(), language);
  setLanguage(language, true);
  CommandBridge.syncTrayLanguage(language).catch(() => {});
  renderLocalPrivilegeToggle();
  applyTerminalSettings();
  scheduleWorkbenchSave();
  settingsDialog().close();
  showToast(translate("settings.saved"));
}

export function openMetricsSettingsDialog() {
  const stored = settings();
  field("setting-metrics-interval").value = String(stored.metrics_interval_secs);
  field("setting-metrics-processes").value = String(stored.metrics_process_limit);
  field("setting-metrics-warn").value = String(stored.metrics_warn_percent);
  field("setting-metrics-danger").value = String(stored.metrics_danger_percent);
  const visible = stored.metrics_visible || {};
  for (const card of METRICS_CARDS) field(`setting-vis-${card}`).checked = visible[card] !== false;
  if (!metricsDialog().open) metricsDialog().showModal();
}

function saveMetricsSettings(event) {
  event.preventDefault();
  const visible = {};
  for (const card of METRICS_CARDS) visible[card] = field(`setting-vis-${card}`).checked;
  PageState.workbench.settings = metricsSettingsFromForm(settings(), {
    interval: field("setting-metrics-interval").value,
    processes: field("setting-metrics-processes").value,
    warn: field("setting-metrics-warn").value,
    danger: field("setting-metrics-danger").value,
    visible,
  });
  restartMetricsPolling();
  scheduleWorkbenchSave();
  metricsDialog().close();
  showToast(translate("metricsSet.saved"));
}

function expandAllMetricsGroups() {
  settings().metrics_collapsed = [];
  scheduleWorkbenchSave();
  refreshActiveMetrics();
  showToast(translate("metricsSet.expandedAll"));
}

export function stepFontSize(delta) {
  const next = steppedFontSize(settings().font_size, delta);
  if (next === null) return;
  settings().font_size = next;
  applyTerminalSettings();
  scheduleWorkbenchSave();
  showToast(translate("term.fontSizeToast", { size: next }));
}

export function setupSettingsDialogs() {
  provideCollaborators({ openSettings: openSettingsDialog, stepFontSize });
  setMetricsCustomizeHandler(openMetricsSettingsDialog);
  field("open-settings").addEventListener("click", openSettingsDialog);
  field("setting-theme").addEventListener("change", (event) => applyTheme(event.target.value));
  field("setting-language").addEventListener("change", (event) => setLanguage(event.target.value, true));
  onLanguageChange(() => {
    if (settingsDialog().open) fillSettingsChoices();
  });
  settingsDialog().addEventListener("close", revertPreview);
  field("settings-form").addEventListener("submit", saveSettings);
  field("settings-check-update-btn").addEventListener("click", () => collaborators.checkForUpdates());
  field("metrics-settings-form").addEventListener("submit", saveMetricsSettings);
  field("metrics-expand-all-btn").addEventListener("click", expandAllMetricsGroups);
}
