// What the settings dialogs read and write, without the page: the font
// presets, the ranges of the number fields and the records a save produces.

export const fontPresets = [
  { label: "Cascadia Mono", value: '"Cascadia Mono", Consolas, monospace' },
  { label: "Consolas", value: 'Consolas, "Courier New", monospace' },
  { label: "JetBrains Mono", value: '"JetBrains Mono", "Cascadia Mono", Consolas, monospace' },
  { label: "Fira Code", value: '"Fira Code", "Cascadia Mono", Consolas, monospace' },
  { labelKey: "font.systemMono", value: "monospace" },
];

export const FONT_SIZE_RANGE = { min: 11, max: 24, empty: 14 };
export const CONNECT_TIMEOUT_RANGE = { min: 3, max: 120, empty: 15 };
export const RECONNECT_RANGE = { min: 1, max: 10, empty: 3 };
export const WARN_RANGE = { min: 40, max: 95, empty: 75 };
export const DANGER_MAX = 99;
export const DANGER_EMPTY = 90;
export const INTERVAL_RANGE = { min: 1, max: 60, empty: 2 };
export const PROCESS_RANGE = { min: 1, max: 12, empty: 6 };

export const CLOSE_ACTIONS = ["ask", "tray", "exit"];
export const PRIVILEGES = ["ask", "standard", "admin"];
export const METRICS_CARDS = ["cpu", "memory", "swap", "network", "disk", "processes", "mounts"];

export function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

// A number field's text: empty (or not a number) gives the range's default,
// anything else is rounded into the range.
export function clampField(text, range) {
  const trimmed = text === undefined || text === null ? "" : String(text).trim();
  const number = trimmed === "" ? NaN : Number(trimmed);
  if (!Number.isFinite(number)) return range.empty;
  return clamp(Math.round(number), range.min, range.max);
}

export function oneOf(value, allowed, fallback) {
  return allowed.includes(value) ? value : fallback;
}

export function presetFont(value) {
  return fontPresets.some((preset) => preset.value === value) ? value : fontPresets[0].value;
}

// `form` holds the dialog's values: selects as strings, number fields as the
// text typed, boxes as booleans. Keys the dialog does not edit are kept.
export function settingsFromForm(settings, form, language) {
  return {
    ...settings,
    language,
    close_action: oneOf(form.closeAction, CLOSE_ACTIONS, "ask"),
    local_shell_privilege: oneOf(form.localPrivilege, PRIVILEGES, "ask"),
    font_family: presetFont(form.fontFamily),
    font_size: clampField(form.fontSize, FONT_SIZE_RANGE),
    theme: form.theme,
    copy_on_select: Boolean(form.copyOnSelect),
    right_click_paste: Boolean(form.rightClickPaste),
    auto_reconnect: Boolean(form.autoReconnect),
    reconnect_max_attempts: clampField(form.reconnectMax, RECONNECT_RANGE),
    connect_timeout_secs: clampField(form.connectTimeout, CONNECT_TIMEOUT_RANGE),
    create_backup_on_edit: Boolean(form.editBackup),
    verify_transfer_checksum: Boolean(form.transferChecksum),
    auto_check_updates: Boolean(form.autoCheckUpdates),
  };
}

// The danger threshold stays above the warning one; when the two collide the
// lower bound wins, so warning 95 gives danger 96 whatever was typed.
export function metricsThresholds(warnText, dangerText) {
  const warn = clampField(warnText, WARN_RANGE);
  const typed = clampField(dangerText, { min: -Infinity, max: DANGER_MAX, empty: DANGER_EMPTY });
  return { warn, danger: Math.max(warn + 1, typed) };
}

export function metricsSettingsFromForm(settings, form) {
  const { warn, danger } = metricsThresholds(form.warn, form.danger);
  const visible = {};
  for (const card of METRICS_CARDS) visible[card] = Boolean(form.visible && form.visible[card]);
  return {
    ...settings,
    metrics_interval_secs: clampField(form.interval, INTERVAL_RANGE),
    metrics_process_limit: clampField(form.processes, PROCESS_RANGE),
    metrics_warn_percent: warn,
    metrics_danger_percent: danger,
    metrics_visible: visible,
  };
}

// The terminal's zoom keys: null at either limit, where nothing changes.
export function steppedFontSize(current, delta) {
  const base = Number.isFinite(Number(current)) ? Number(current) : FONT_SIZE_RANGE.empty;
  const next = clamp(base + delta, FONT_SIZE_RANGE.min, FONT_SIZE_RANGE.max);
  return next === base ? null : next;
}

// The note under the privilege field: a key, or null when it stays hidden.
export function privilegeNoteKey(isElevated, canDeelevate) {
  if (!isElevated) return null;
  return canDeelevate ? "settings.privElevatedSwitchHint" : "settings.privSystemUacOffHint";
}
