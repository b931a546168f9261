// Merging a loaded workbench record over the defaults, and the two ways of
// saving it.

import {
  alertRuleDefaults, metricsVisibilityDefaults, presetSnippets, settingsDefaults,
} from "./defaults.js";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const nonEmptyList = (value) => Array.isArray(value) && value.length > 0;

export function mergeWorkbench(loaded) {
  const source = isObject(loaded) ? loaded : {};
  const meta = isObject(source.connection_meta) ? source.connection_meta : {};
  const storedVersion = source.schema_version;
  const usedBefore =
    typeof storedVersion === "number" && storedVersion > 0 && Object.keys(meta).length > 0;
  let snippets = presetSnippets();
  if (nonEmptyList(source.snippets)) snippets = source.snippets;
  else if (usedBefore) snippets = Array.isArray(source.snippets) ? source.snippets : [];
  const storedSettings = isObject(source.settings) ? source.settings : {};
  const settings = { ...settingsDefaults(), ...storedSettings };
  settings.metrics_visible = {
    ...metricsVisibilityDefaults(),
    ...(isObject(storedSettings.metrics_visible) ? storedSettings.metrics_visible : {}),
  };
  settings.metrics_collapsed = Array.isArray(storedSettings.metrics_collapsed)
    ? storedSettings.metrics_collapsed : [];
  settings.alert_rules = nonEmptyList(storedSettings.alert_rules)
    ? storedSettings.alert_rules : alertRuleDefaults();
  return {
    schema_version: typeof storedVersion === "number" && storedVersion !== 0 ? storedVersion : 1,
    connection_meta: meta,
    history: Array.isArray(source.history) ? source.history : [],
    snippets,
    settings,
  };
}

const realTimers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle),
};

export const SAVE_DEBOUNCE_MS = 120;

// `readRecord` gives the record at the moment of sending, `send` carries it to
// the native side. After a failed restore the saver is blocked for the run, so
// that the file the native side could not read (and its backup) is never
// overwritten with defaults.
export function createWorkbenchSaver({ readRecord, send, timers = realTimers }) {
  let pending = null;
  let blocked = false;

  const cancelPending = () => {
    if (pending !== null) {
      timers.clear(pending);
      pending = null;
    }
  };

  const sendQuietly = async () => {
    if (blocked) return;
    try {
      await send(readRecord());
    } catch {
      // The page keeps the change; the next save carries it again.
    }
  };

  return {
    schedule() {
      if (blocked) return;
      cancelPending();
      pending = timers.set(() => {
        pending = null;
        sendQuietly();
      }, SAVE_DEBOUNCE_MS);
    },
    async saveNow() {
      cancelPending();
      await sendQuietly();
    },
    block() {
      blocked = true;
      cancelPending();
    },
    get blocked() {
      return blocked;
    },
    get pending() {
      return pending !== null;
    },
  };
}
