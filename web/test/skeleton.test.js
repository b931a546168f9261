import { test } from "node:test";
import assert from "node:assert/strict";
import { skeletonMarkup } from "../src/layout/skeleton.js";
import { textTables } from "../src/i18n/index.js";

const markup = skeletonMarkup();
const ids = [...markup.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);

test("the eighteen dialogs in order, overlays between the eighth and ninth, the toast last", () => {
  const order = [...markup.matchAll(/<dialog id="([^"]+)"|<div id="(file-context-menu|file-drop-hint|toast)"/g)]
    .map((m) => m[1] || m[2]);
  assert.deepEqual(order, [
    "connection-dialog", "connect-dialog", "history-dialog", "snippets-dialog", "snippet-vars-dialog",
    "settings-dialog", "metrics-settings-dialog", "shortcuts-dialog", "file-context-menu", "file-drop-hint",
    "editor-dialog", "transfer-dialog", "conflict-dialog", "chmod-dialog", "confirm-delete-dialog",
    "ops-log-dialog", "relaunch-admin-dialog", "close-confirm-dialog", "local-shell-privilege-dialog",
    "update-dialog", "toast",
  ]);
  assert.ok(markup.trimEnd().endsWith('<div id="toast" class="toast" role="status"></div>'));
});

test("every id that the views look up is present, once", () => {
  const expected = `app-shell toggle-sidebar titlebar-drag-spacer open-history open-snippets admin-launch-btn
    admin-launch-label open-settings open-shortcuts win-minimize win-maximize win-close sidebar import-connections
    export-connections add-connection connection-search connection-group-filter connection-sort connection-list
    local-admin-toggle local-admin-label tabbar welcome welcome-add welcome-shortcuts welcome-recents session-view
    session-status-badge session-title session-address session-mode-switcher terminal-search-btn terminal-clear-btn
    terminal-save-log-btn panel-toggles-group toggle-metrics toggle-files reconnect-btn disconnect session-workspace
    metrics-panel metrics-customize-btn metrics-content metrics-foot metrics-resizer reconnect-banner
    reconnect-status-text reconnect-now reconnect-cancel terminal-search-bar terminal-search-input
    terminal-search-count terminal-search-case terminal-search-prev terminal-search-next terminal-search-close
    terminal-panel quick-command-input quick-history-open quick-snippets-open quick-command-send files-resizer
    files-panel parent-directory remote-path upload-file refresh-files file-containers dual-files-view
    dual-refresh-btn dual-compare-btn dual-panes-grid dual-local-quick dual-local-up dual-local-path dual-local-list
    dual-remote-up dual-remote-path dual-remote-list dual-diff-view dual-exit-diff-btn dual-only-diff
    dual-sync-up-missing dual-sync-down-missing dual-diff-list ops-view ops-trends-panel ops-processes-panel
    ops-proc-search ops-proc-sort ops-proc-refresh ops-proc-list ops-services-panel ops-svc-search ops-svc-filter
    ops-svc-refresh ops-svc-list ops-docker-panel ops-docker-search ops-docker-filter ops-docker-summary
    ops-docker-refresh ops-docker-list ops-forwards-panel fwd-form fwd-kind fwd-bind-host fwd-bind-port
    fwd-target-host fwd-target-port ops-fwd-list global-status transfer-status-pill update-status-pill
    connection-form connection-dialog-eyebrow connection-dialog-title password-field password-label-text
    private-key-field choose-key key-passphrase-label-text form-error connection-submit-btn host-dialog-title
    connect-target host-notice host-algorithm host-fingerprint password-entry connection-password-label
    connection-password remember-password remember-password-label connect-error accept-once accept-save
    history-search history-dedupe history-clear history-list snippet-search snippet-group-filter new-snippet-btn
    snippet-form snippet-form-title cancel-snippet-form snippet-name snippet-group snippet-shortcut snippet-command
    snippet-desc snippet-list vars-form vars-snippet-name vars-fields vars-preview settings-form setting-language
    setting-theme setting-font-family setting-font-size setting-connect-timeout setting-reconnect-max
    setting-close-action setting-local-privilege settings-priv-note setting-auto-reconnect setting-copy-on-select
    setting-right-click-paste setting-edit-backup setting-transfer-checksum setting-auto-updates
    settings-check-update-btn metrics-settings-form setting-metrics-interval setting-metrics-processes
    setting-metrics-warn setting-metrics-danger setting-vis-cpu setting-vis-memory setting-vis-swap
    setting-vis-network setting-vis-disk setting-vis-processes setting-vis-mounts metrics-expand-all-btn
    shortcuts-body file-drop-target editor-title editor-path file-editor editor-error save-remote-file
    transfer-clear-btn transfer-list conflict-list conflict-resume-btn chmod-form chmod-target-path chmod-octal
    delete-target-path confirm-delete-btn ops-log-title ops-log-content relaunch-admin-eyebrow relaunch-admin-title
    relaunch-admin-desc confirm-relaunch-admin-btn close-confirm-remember close-action-tray close-action-exit
    local-priv-title local-priv-desc local-priv-standard local-priv-admin local-priv-standard-hint
    local-priv-admin-hint local-priv-remember updater-current-ver updater-latest-ver updater-status-box
    updater-notes-wrap updater-notes updater-progress-wrap updater-progress-bar updater-progress-text
    updater-session-warn updater-recheck-btn updater-download-btn updater-install-btn`.split(/\s+/).filter(Boolean);
  const missing = expected.filter((id) => !ids.includes(id));
  assert.deepEqual(missing, []);
  const duplicates = ids.filter((id, i) => ids.indexOf(id) !== i);
  assert.deepEqual(duplicates, []);
  for (const id of ids) assert.match(id, /^[a-z0-9]+(-[a-z0-9]+)*$/);
});

test("the attribute counts, and every named key exists in the tables", () => {
  const count = (name) => (markup.match(new RegExp(`\\s${name}="`, "g")) || []).length;
  assert.deepEqual(
    ["data-i18n", "data-i18n-placeholder", "data-i18n-title", "data-i18n-aria"].map(count), [236, 24, 36, 32]);
  for (const [, key] of markup.matchAll(/\sdata-i18n(?:-placeholder|-title|-aria)?="([^"]+)"/g)) {
    assert.ok(key in textTables["zh-CN"], key);
  }
});

test("start-up visibility: which regions start hidden and which start active", () => {
  const classOf = (id) => markup.match(new RegExp(`id="${id}"[^>]*class="([^"]*)"|class="([^"]*)"[^>]*id="${id}"`));
  const hidden = (id) => { const m = classOf(id); return (m[1] || m[2]).split(" ").includes("hidden"); };
  for (const id of ["tabbar", "session-view", "dual-files-view", "ops-view", "ops-processes-panel", "reconnect-banner",
    "reconnect-btn", "terminal-search-bar", "welcome-recents", "dual-diff-view", "file-context-menu", "file-drop-hint",
    "private-key-field", "password-entry"]) assert.ok(hidden(id), id);
  for (const id of ["welcome", "ops-trends-panel", "session-workspace"]) assert.ok(!hidden(id), id);
  assert.match(markup, /class="mode-tab active" data-session-mode="terminal"/);
  assert.match(markup, /class="ops-tab active" data-ops-tab="trends"/);
  assert.match(markup, /id="toggle-sidebar" class="icon-button active"/);
  assert.equal((markup.match(/data-chmod-bit="0[0-7]{3}"/g) || []).length, 9);
  assert.deepEqual([...markup.matchAll(/data-conflict-choice="([a-z]+)"/g)].map((m) => m[1]),
    ["resume", "overwrite", "rename", "skip", "cancel"]);
});

test("the title bar and its spacer carry the drag-region marker", () => {
  const marked = skeletonMarkup("data-drag-here");
  assert.match(marked, /<header class="titlebar" data-drag-here>/);
  assert.match(marked, /id="titlebar-drag-spacer" class="titlebar-drag-spacer" data-drag-here>/);
});
