// The page's one static skeleton: the shell, its views, the eighteen dialogs
// and the floating overlays. Views fill and toggle its regions by id. The
// markup holds only the page's own texts; everything from outside the page is
// written later by the views, as text.

import { requireElement } from "../widgets/dom.js";
import { appIconPath, iconSvg as icon } from "../widgets/icons.js";
import { applyTranslations } from "../i18n/index.js";
import { dragRegionAttribute } from "../bridge/shell.js";

const closeButton = () =>
  `<button type="button" class="icon-button close-dialog" data-i18n-aria="common.close">${icon("x")}</button>`;

const dialogHead = (eyebrow, title) =>
  `<div class="modal-head"><div><span class="eyebrow">${eyebrow}</span>${title}</div>` +
  `<div class="modal-head-actions">${closeButton()}</div></div>`;

const formHeading = (eyebrow, title) =>
  `<div class="dialog-heading"><div>${eyebrow}${title}</div>${closeButton()}</div>`;

function titleBar(drag) {
  return `
<header class="titlebar" ${drag}>
  <div class="titlebar-left">
    <button type="button" id="toggle-sidebar" class="icon-button active" data-i18n-title="titlebar.collapseSidebar" data-i18n-aria="titlebar.toggleSidebarAria">${icon("sidebar")}</button>
  </div>
  <div id="titlebar-drag-spacer" class="titlebar-drag-spacer" ${drag}></div>
  <div class="titlebar-right">
    <div class="titlebar-tools">
      <button type="button" id="open-history" class="tool-pill" data-i18n-title="titlebar.historyTitle">${icon("history")}<span data-i18n="titlebar.history">历史</span></button>
      <button type="button" id="open-snippets" class="tool-pill" data-i18n-title="titlebar.snippetsTitle">${icon("bookmark")}<span data-i18n="titlebar.snippets">常用命令</span></button>
      <button type="button" id="admin-launch-btn" class="tool-pill">${icon("shield")}<span id="admin-launch-label"></span></button>
      <button type="button" id="open-settings" class="icon-button" data-i18n-title="titlebar.settingsTitle" data-i18n-aria="titlebar.settings">${icon("settings")}</button>
      <button type="button" id="open-shortcuts" class="icon-button" data-i18n-title="titlebar.shortcutsTitle" data-i18n-aria="titlebar.shortcuts">${icon("keyboard")}</button>
    </div>
    <span class="titlebar-divider" aria-hidden="true"></span>
    <div class="window-controls">
      <button type="button" id="win-minimize" class="win-btn" data-i18n-title="titlebar.minimize" data-i18n-aria="titlebar.minimize">${icon("winMin")}</button>
      <button type="button" id="win-maximize" class="win-btn" data-i18n-title="titlebar.maximize" data-i18n-aria="titlebar.maximize">${icon("winMax")}</button>
      <button type="button" id="win-close" class="win-btn win-close" data-i18n-title="common.close" data-i18n-aria="common.close">${icon("x")}</button>
    </div>
  </div>
</header>`;
}

function sidebar() {
  return `
<aside id="sidebar" class="sidebar">
  <div class="sidebar-heading">
    <span data-i18n="sidebar.servers">服务器列表</span>
    <div class="sidebar-heading-actions">
      <button type="button" id="import-connections" class="icon-button" data-i18n-title="sidebar.import">${icon("upload")}</button>
      <button type="button" id="export-connections" class="icon-button" data-i18n-title="sidebar.export">${icon("download")}</button>
      <button type="button" id="add-connection" class="icon-button accent-subtle" data-i18n-title="sidebar.newConn">${icon("plus")}</button>
    </div>
  </div>
  <label class="sidebar-search">${icon("search")}<input id="connection-search" type="search" spellcheck="false" data-i18n-placeholder="sidebar.searchPlaceholder" data-i18n-aria="sidebar.filterAria" /></label>
  <div class="sidebar-filters">
    <select id="connection-group-filter" data-i18n-aria="sidebar.groupFilterAria">
      <option value="all" data-i18n="sidebar.allGroups">全部分组</option>
      <option value="favorites" data-i18n="sidebar.onlyFavorites">★ 仅收藏</option>
    </select>
    <select id="connection-sort" data-i18n-aria="sidebar.sortAria">
      <option value="favorite" data-i18n="sidebar.sortFavorite">收藏优先</option>
      <option value="name" data-i18n="sidebar.sortName">按名称</option>
      <option value="group" data-i18n="sidebar.sortGroup">按分组</option>
      <option value="recent" data-i18n="sidebar.sortRecent">最近更新</option>
    </select>
  </div>
  <div id="connection-list" class="connection-list"></div>
  <div class="local-shells-strip">
    <div class="local-shells-head">
      <span class="local-shells-label" data-i18n-title="sidebar.localTitle">${icon("terminal")}<span data-i18n="sidebar.local">本地终端</span></span>
      <button type="button" id="local-admin-toggle" class="local-admin-toggle is-ask">${icon("shield")}<span id="local-admin-label"></span></button>
    </div>
    <div class="local-shells-btns">
      <button type="button" class="local-shell-chip" data-local-shell="power_shell">PowerShell</button>
      <button type="button" class="local-shell-chip" data-local-shell="cmd">CMD</button>
      <button type="button" class="local-shell-chip" data-local-shell="wsl">WSL</button>
    </div>
  </div>
  <div class="sidebar-foot"><span class="status-dot"></span><span data-i18n="sidebar.footer"></span></div>
</aside>`;
}

function welcome() {
  const feature = (name, key) =>
    `<span class="welcome-feature">${icon(name)}<span data-i18n="${key}"></span></span>`;
  return `
<div id="tabbar" class="tabbar hidden"></div>
<div id="welcome" class="welcome">
  <div class="welcome-glow" aria-hidden="true"></div>
  <div class="welcome-hero">
    <div class="welcome-symbol"><img class="welcome-brand-img" src="${appIconPath}" alt="Velkanter" /></div>
    <div class="welcome-kicker">VELKANTER WORKBENCH</div>
    <h1 data-i18n="welcome.headline"></h1>
    <p data-i18n="welcome.sub"></p>
    <div class="welcome-actions">
      <button type="button" id="welcome-add" class="primary">${icon("plus")}<span data-i18n="welcome.newConn"></span></button>
      <button type="button" id="welcome-shortcuts" class="subtle">${icon("keyboard")}<span data-i18n="welcome.shortcutsGuide"></span></button>
    </div>
    <div class="welcome-features">
      ${feature("terminal", "welcome.feat1")}${feature("history", "welcome.feat2")}${feature("bookmark", "welcome.feat3")}${feature("reconnect", "welcome.feat4")}
    </div>
  </div>
  <div id="welcome-recents" class="welcome-recents hidden"></div>
</div>`;
}

function sessionToolbar() {
  const mode = (value, name, key, active) =>
    `<button type="button" class="mode-tab${active ? " active" : ""}" data-session-mode="${value}">${icon(name)}<span data-i18n="${key}"></span></button>`;
  return `
<div class="session-toolbar">
  <div class="session-meta">
    <span id="session-status-badge" class="session-status-badge connecting" data-i18n="common.connecting">连接中</span>
    <strong id="session-title"></strong>
    <span id="session-address" class="muted"></span>
  </div>
  <div id="session-mode-switcher" class="session-mode-switcher" role="tablist" data-i18n-aria="session.modeAria">
    ${mode("terminal", "terminal", "session.modeTerminal", true)}${mode("dual", "columns", "session.modeDual")}${mode("ops", "activity", "session.modeOps")}
  </div>
  <div class="toolbar-actions">
    <div class="toolbar-group" data-i18n-title="session.termTools">
      <button type="button" id="terminal-search-btn" class="icon-button" data-i18n-title="session.searchOutput">${icon("search")}</button>
      <button type="button" id="terminal-clear-btn" class="icon-button" data-i18n-title="session.clearScreen">${icon("clear")}</button>
      <button type="button" id="terminal-save-log-btn" class="icon-button" data-i18n-title="session.saveLog">${icon("save")}</button>
    </div>
    <div id="panel-toggles-group" class="toolbar-group" data-i18n-title="session.panelToggles">
      <button type="button" id="toggle-metrics" class="icon-button active" data-i18n-title="session.hideMetrics">${icon("activity")}</button>
      <button type="button" id="toggle-files" class="icon-button active" data-i18n-title="session.hideFiles">${icon("folder")}</button>
    </div>
    <button type="button" id="reconnect-btn" class="subtle hidden">${icon("reconnect")}<span data-i18n="session.reconnect"></span></button>
    <button type="button" id="disconnect" class="subtle danger-ghost">${icon("x")}<span data-i18n="session.closeSession"></span></button>
  </div>
</div>`;
}

function sessionWorkspace() {
  return `
<div id="session-workspace" class="session-workspace">
  <aside id="metrics-panel" class="metrics-panel">
    <div class="metrics-heading">${icon("server")}<span data-i18n="metrics.title"></span>
      <div class="metrics-heading-right">
        <button type="button" id="metrics-customize-btn" class="icon-button" data-i18n-title="metrics.customizeTitle">${icon("sliders")}</button>
        <span class="live-label">LIVE</span>
      </div>
    </div>
    <div id="metrics-content" class="metrics-content"><p class="metrics-placeholder" data-i18n="metrics.placeholder"></p></div>
    <div id="metrics-foot" class="metrics-foot"></div>
  </aside>
  <div id="metrics-resizer" class="metrics-resizer" data-i18n-title="metrics.resizeTitle"></div>
  <div class="session-content">
    <div id="reconnect-banner" class="reconnect-banner hidden">
      <div class="reconnect-copy"><span class="status-dot connecting"></span>
        <span id="reconnect-status-text" data-i18n="reconnect.bannerText"></span></div>
      <div class="reconnect-actions"><button type="button" id="reconnect-now" class="primary" data-i18n="reconnect.now"></button>
        <button type="button" id="reconnect-cancel" class="subtle" data-i18n="reconnect.stop"></button></div>
    </div>
    <div id="terminal-search-bar" class="terminal-search-bar hidden">
      <input id="terminal-search-input" type="search" spellcheck="false" data-i18n-placeholder="termSearch.placeholder" />
      <span id="terminal-search-count" class="search-count">0 / 0</span>
      <label class="search-case-toggle" data-i18n-title="termSearch.caseSensitive"><input id="terminal-search-case" type="checkbox" />Aa</label>
      <button type="button" id="terminal-search-prev" class="icon-button" data-i18n-title="termSearch.prev">${icon("chevronUp")}</button>
      <button type="button" id="terminal-search-next" class="icon-button" data-i18n-title="termSearch.next">${icon("chevronDown")}</button>
      <button type="button" id="terminal-search-close" class="icon-button" data-i18n-title="termSearch.close">${icon("x")}</button>
    </div>
    <div id="terminal-panel" class="terminal-panel"></div>
    <div class="quick-command-bar">
      <span class="quick-prompt">&gt;_</span>
      <input id="quick-command-input" type="text" spellcheck="false" autocomplete="off" data-i18n-placeholder="quickCmd.placeholder" />
      <button type="button" id="quick-history-open" class="icon-button" data-i18n-title="quickCmd.historyTitle">${icon("history")}</button>
      <button type="button" id="quick-snippets-open" class="icon-button" data-i18n-title="quickCmd.snippetsTitle">${icon("bookmark")}</button>
      <button type="button" id="quick-command-send" class="subtle" data-i18n="common.send"></button>
    </div>
  </div>
  <div id="files-resizer" class="files-resizer" data-i18n-title="files.resizeTitle"></div>
  <aside id="files-panel" class="files-panel">
    <div class="file-toolbar">
      <button type="button" id="parent-directory" class="icon-button" data-i18n-title="files.parentDir">${icon("arrow")}</button>
      <div class="path-input-wrap"><input id="remote-path" type="text" spellcheck="false" data-i18n-aria="files.remotePathAria" /></div>
      <button type="button" id="upload-file" class="icon-button" data-i18n-title="files.uploadTitle">${icon("upload")}</button>
      <button type="button" id="refresh-files" class="icon-button" data-i18n-title="common.refresh">${icon("refresh")}</button>
    </div>
    <div id="file-containers" class="file-containers"></div>
    <div class="files-hint" data-i18n="files.hint"></div>
  </aside>
</div>`;
}

function dualView() {
  const colsHead = `<div class="dual-cols-head"><span data-i18n="common.name"></span><span data-i18n="common.size"></span><span data-i18n="common.action"></span></div>`;
  return `
<div id="dual-files-view" class="dual-files-view hidden">
  <div class="dual-toolbar">
    <div class="dual-toolbar-left"><span class="eyebrow">DUAL-PANE SFTP SYNC</span><strong data-i18n="dual.title"></strong></div>
    <div class="dual-toolbar-actions">
      <button type="button" id="dual-refresh-btn" class="subtle">${icon("refresh")}<span data-i18n="dual.refreshBoth"></span></button>
      <button type="button" id="dual-compare-btn" class="primary">${icon("columns")}<span data-i18n="dual.compare"></span></button>
    </div>
  </div>
  <div id="dual-panes-grid" class="dual-panes-grid">
    <section class="dual-pane">
      <div class="dual-pane-head">
        <span class="dual-pane-badge" data-i18n="common.local"></span>
        <select id="dual-local-quick" class="dual-quick-select" data-i18n-title="dual.quickPathTitle"></select>
        <button type="button" id="dual-local-up" class="icon-button" data-i18n-title="dual.localUpTitle">${icon("chevronUp")}</button>
        <input id="dual-local-path" type="text" spellcheck="false" data-i18n-aria="dual.localPathAria" />
      </div>
      ${colsHead}
      <div id="dual-local-list" class="dual-list"></div>
    </section>
    <section class="dual-pane">
      <div class="dual-pane-head">
        <span class="dual-pane-badge is-remote" data-i18n="common.remote"></span>
        <button type="button" id="dual-remote-up" class="icon-button" data-i18n-title="dual.remoteUpTitle">${icon("chevronUp")}</button>
        <input id="dual-remote-path" type="text" spellcheck="false" data-i18n-aria="dual.remotePathAria" />
      </div>
      ${colsHead}
      <div id="dual-remote-list" class="dual-list"></div>
    </section>
  </div>
  <div id="dual-diff-view" class="dual-diff-view hidden">
    <div class="dual-diff-bar">
      <div class="dual-diff-left">
        <button type="button" id="dual-exit-diff-btn" class="subtle" data-i18n="dual.backToDual"></button>
        <label class="check-pill compact-check"><input id="dual-only-diff" type="checkbox" checked /><span data-i18n="dual.onlyDiff"></span></label>
      </div>
      <div class="dual-diff-actions">
        <button type="button" id="dual-sync-up-missing" class="subtle">${icon("upload")}<span data-i18n="dual.syncUp"></span></button>
        <button type="button" id="dual-sync-down-missing" class="subtle">${icon("download")}<span data-i18n="dual.syncDown"></span></button>
      </div>
    </div>
    <div id="dual-diff-list" class="dual-diff-list"></div>
  </div>
</div>`;
}

function opsView() {
  const tab = (value, name, key, active) =>
    `<button type="button" class="ops-tab${active ? " active" : ""}" data-ops-tab="${value}">${icon(name)}<span data-i18n="${key}"></span></button>`;
  const refresh = (id) =>
    `<button type="button" id="${id}" class="subtle">${icon("refresh")}<span data-i18n="common.refresh"></span></button>`;
  const head = (cls, keys) =>
    `<div class="ops-table-head ${cls}">${keys.map((key) => `<span data-i18n="${key}"></span>`).join("")}</div>`;
  const options = (list) =>
    list.map(([value, key]) => `<option value="${value}" data-i18n="${key}"></option>`).join("");
  return `
<div id="ops-view" class="ops-view hidden">
  <div class="ops-header"><div class="ops-tabs" role="tablist">
    ${tab("trends", "activity", "ops.tabTrends", true)}${tab("processes", "terminal", "ops.tabProcesses")}${tab("services", "settings", "ops.tabServices")}${tab("docker", "box", "ops.tabDocker")}${tab("forwards", "network", "ops.tabForwards")}
  </div></div>
  <div class="ops-body">
    <div id="ops-trends-panel" class="ops-panel"></div>
    <div id="ops-processes-panel" class="ops-panel hidden">
      <div class="ops-filterbar">
        <input id="ops-proc-search" type="search" spellcheck="false" data-i18n-placeholder="ops.procSearch" />
        <select id="ops-proc-sort">${options([["cpu", "ops.procSortCpu"], ["mem", "ops.procSortMem"], ["pid", "ops.procSortPid"]])}</select>
        ${refresh("ops-proc-refresh")}
      </div>
      ${head("proc-cols", ["ops.colPid", "ops.colUser", "ops.colCpu", "ops.colMem", "ops.colState", "ops.colCmd", "common.action"])}
      <div id="ops-proc-list" class="ops-table-list"></div>
    </div>
    <div id="ops-services-panel" class="ops-panel hidden">
      <div class="ops-filterbar">
        <input id="ops-svc-search" type="search" spellcheck="false" data-i18n-placeholder="ops.svcSearch" />
        <select id="ops-svc-filter">${options([["all", "ops.svcAll"], ["active", "ops.svcActive"], ["failed", "ops.svcFailed"], ["inactive", "ops.svcInactive"]])}</select>
        ${refresh("ops-svc-refresh")}
      </div>
      ${head("svc-cols", ["ops.colUnit", "common.status", "ops.colDesc", "common.action"])}
      <div id="ops-svc-list" class="ops-table-list"></div>
    </div>
    <div id="ops-docker-panel" class="ops-panel hidden">
      <div class="ops-filterbar">
        <input id="ops-docker-search" type="search" spellcheck="false" data-i18n-placeholder="ops.dockerSearch" />
        <select id="ops-docker-filter" data-i18n-aria="ops.dockerFilterAria">${options([["all", "ops.dockerAll"], ["running", "ops.dockerRunning"], ["stopped", "ops.dockerStopped"]])}</select>
        <span id="ops-docker-summary" class="ops-summary-pill"></span>
        ${refresh("ops-docker-refresh")}
      </div>
      ${head("docker-cols", ["ops.colContainer", "common.status", "ops.colResources", "ops.colPorts", "common.action"])}
      <div id="ops-docker-list" class="ops-table-list"></div>
    </div>
    <div id="ops-forwards-panel" class="ops-panel hidden">
      <form id="fwd-form" class="fwd-form">
        <select id="fwd-kind" data-i18n-title="ops.fwdKindTitle">${options([["local", "ops.fwdLocal"], ["remote", "ops.fwdRemote"], ["dynamic", "ops.fwdDynamic"]])}</select>
        <input id="fwd-bind-host" type="text" value="127.0.0.1" data-i18n-placeholder="ops.fwdBindHost" />
        <input id="fwd-bind-port" type="number" min="1" max="65535" required data-i18n-placeholder="ops.fwdBindPort" />
        <span class="fwd-arrow">→</span>
        <input id="fwd-target-host" type="text" value="127.0.0.1" data-i18n-placeholder="ops.fwdTargetHost" />
        <input id="fwd-target-port" type="number" min="1" max="65535" required data-i18n-placeholder="ops.fwdTargetPort" />
        <button type="submit" class="primary">${icon("plus")}<span data-i18n="ops.fwdAddRule"></span></button>
      </form>
      ${head("fwd-cols", ["ops.colFwdKind", "ops.colFwdRoute", "ops.colFwdTraffic", "common.action"])}
      <div id="ops-fwd-list" class="ops-table-list"></div>
    </div>
  </div>
</div>`;
}

function statusBar() {
  return `
<footer class="statusbar">
  <span id="global-status" data-i18n="common.ready">就绪</span>
  <div class="statusbar-right">
    <button type="button" id="transfer-status-pill" class="transfer-status-pill" data-i18n="transfers.pillIdle"></button>
    <button type="button" id="update-status-pill" class="update-status-pill">v1.3.3</button>
    <span class="statusbar-product">Velkanter</span>
  </div>
</footer>`;
}

const check = (id, key, checked = false, name = "") =>
  `<label class="check-pill"><input type="checkbox" ${id ? `id="${id}"` : ""} ${name ? `name="${name}"` : ""}${checked ? " checked" : ""} /><span data-i18n="${key}"></span></label>`;

function connectionDialog() {
  return `
<dialog id="connection-dialog">
  <form id="connection-form" method="dialog" novalidate>
    ${formHeading('<span id="connection-dialog-eyebrow" class="eyebrow">NEW CONNECTION</span>', '<h2 id="connection-dialog-title" data-i18n="conn.titleNew"></h2>')}
    <p class="dialog-description" data-i18n="conn.desc"></p>
    <div class="form-row">
      <label class="host-field"><span data-i18n="conn.name"></span><input name="name" required maxlength="60" data-i18n-placeholder="conn.namePlaceholder" /></label>
      <label class="group-field"><span data-i18n="conn.group"></span><input name="group" maxlength="30" data-i18n-placeholder="conn.groupPlaceholder" /></label>
    </div>
    <div class="form-row">
      <label class="host-field"><span data-i18n="conn.host"></span><input name="host" required spellcheck="false" data-i18n-placeholder="conn.hostPlaceholder" /></label>
      <label class="port-field"><span data-i18n="conn.port"></span><input name="port" type="number" min="1" max="65535" value="22" required /></label>
    </div>
    <div class="form-row">
      <label class="host-field"><span data-i18n="conn.username"></span><input name="username" required placeholder="root" autocomplete="username" /></label>
      <label class="port-field"><span data-i18n="conn.timeout"></span><input name="timeout" type="number" min="3" max="120" placeholder="15" /></label>
    </div>
    <label><span data-i18n="conn.tags"></span><input name="tags" data-i18n-placeholder="conn.tagsPlaceholder" /></label>
    <fieldset>
      <legend data-i18n="conn.authMethod"></legend>
      <div class="auth-options">
        <label class="auth-pill"><input type="radio" name="auth" value="password" checked /><span data-i18n="conn.authPwd"></span></label>
        <label class="auth-pill"><input type="radio" name="auth" value="private_key" /><span data-i18n="conn.authKey"></span></label>
      </div>
    </fieldset>
    <label id="password-field"><span id="password-label-text"></span><input name="password" type="password" autocomplete="new-password" data-i18n-placeholder="conn.passwordPlaceholder" /></label>
    <div id="private-key-field" class="hidden">
      <label><span data-i18n="conn.keyPath"></span></label>
      <div class="file-picker">
        <input name="private_key_path" readonly data-i18n-placeholder="conn.keyPlaceholder" />
        <button type="button" id="choose-key" class="subtle" data-i18n="conn.chooseFile"></button>
      </div>
      <label class="key-passphrase-field"><span id="key-passphrase-label-text"></span><input name="private_key_passphrase" type="password" autocomplete="new-password" data-i18n-placeholder="conn.keyPassphrasePlaceholder" /></label>
    </div>
    <div class="inline-checks">${check("", "conn.favorite", false, "favorite")}${check("", "conn.autoReconnect", true, "auto_reconnect")}</div>
    <div id="form-error" class="form-error"></div>
    <div class="dialog-actions">
      <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
      <button type="submit" id="connection-submit-btn" class="primary" data-i18n="conn.saveBtn"></button>
    </div>
  </form>
</dialog>`;
}

function connectDialog() {
  return `
<dialog id="connect-dialog">
  <div class="connect-dialog-inner">
    <div class="dialog-heading"><div><span class="eyebrow">SECURE CONNECTION</span><h2 id="host-dialog-title" data-i18n="host.title"></h2></div>
      <button type="button" class="icon-button close-dialog" data-i18n-title="common.close">${icon("x")}</button></div>
    <div class="connect-target">${icon("server")}<span id="connect-target" class="mono"></span></div>
    <div class="security-notice">${icon("shield")}<p id="host-notice"></p></div>
    <dl class="host-details">
      <div class="key-type"><dt data-i18n="host.keyType"></dt><dd id="host-algorithm"></dd></div>
      <div><dt><span data-i18n="host.fingerprint"></span><small class="fingerprint-tag">SHA-256</small></dt><dd id="host-fingerprint" class="fingerprint"></dd></div>
    </dl>
    <div id="password-entry" class="password-entry hidden">
      <label id="connection-password-label" for="connection-password" data-i18n="host.loginPwd"></label>
      <input id="connection-password" type="password" autocomplete="current-password" data-i18n-placeholder="host.loginPwdPlaceholder" />
      <label class="remember-password"><input id="remember-password" type="checkbox" checked /><span id="remember-password-label" data-i18n="host.rememberPwd"></span></label>
    </div>
    <div id="connect-error" class="form-error"></div>
    <div class="dialog-actions">
      <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
      <button type="button" id="accept-once" class="subtle" data-i18n="host.acceptOnce"></button>
      <button type="button" id="accept-save" class="primary" data-i18n="host.acceptSave"></button>
    </div>
    <div class="dialog-footnote">${icon("key")}<span data-i18n="host.footnote"></span></div>
  </div>
</dialog>`;
}

function historyDialog() {
  return `
<dialog id="history-dialog" class="wide-dialog">
  <div class="modal-shell">
    ${dialogHead("COMMAND HISTORY", '<h2 data-i18n="history.title"></h2>')}
    <div class="modal-toolbar">
      <label class="modal-search-wrap">${icon("search")}<input id="history-search" type="search" spellcheck="false" data-i18n-placeholder="history.searchPlaceholder" /></label>
      ${check("history-dedupe", "history.dedupe")}
      <button type="button" id="history-clear" class="subtle danger-ghost" data-i18n="history.clear"></button>
    </div>
    <div id="history-list" class="modal-scroll-list"></div>
    <div class="modal-foot" data-i18n="history.privacyNote"></div>
  </div>
</dialog>`;
}

function snippetsDialog() {
  const shortcutOptions = ['<option value="" data-i18n="common.none"></option>']
    .concat([1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => `<option value="Alt+${n}">Alt+${n}</option>`)).join("");
  return `
<dialog id="snippets-dialog" class="wide-dialog">
  <div class="modal-shell">
    ${dialogHead("COMMAND SNIPPETS", '<h2 data-i18n="snippets.title"></h2>')}
    <div class="modal-toolbar">
      <label class="modal-search-wrap">${icon("search")}<input id="snippet-search" type="search" spellcheck="false" data-i18n-placeholder="snippets.searchPlaceholder" /></label>
      <select id="snippet-group-filter" data-i18n-aria="snippets.groupAria"></select>
      <button type="button" id="new-snippet-btn" class="primary">${icon("plus")}<span data-i18n="snippets.newBtn"></span></button>
    </div>
    <form id="snippet-form" class="snippet-editor-card hidden">
      <div class="snippet-editor-head"><strong id="snippet-form-title" data-i18n="snippets.formTitleNew"></strong>
        <button type="button" id="cancel-snippet-form" class="subtle" data-i18n="snippets.collapse"></button></div>
      <div class="form-row">
        <label class="host-field"><span data-i18n="common.name"></span><input id="snippet-name" required data-i18n-placeholder="snippets.namePlaceholder" /></label>
        <label class="group-field"><span data-i18n="snippets.group"></span><input id="snippet-group" data-i18n-placeholder="snippets.groupPlaceholder" /></label>
        <label class="group-field"><span data-i18n="snippets.shortcut"></span><select id="snippet-shortcut">${shortcutOptions}</select></label>
      </div>
      <label><span data-i18n="snippets.templateLabel"></span><textarea id="snippet-command" rows="2" required spellcheck="false" data-i18n-placeholder="snippets.templatePlaceholder"></textarea></label>
      <label><span data-i18n="snippets.desc"></span><input id="snippet-desc" data-i18n-placeholder="snippets.descPlaceholder" /></label>
      <div class="dialog-actions"><button type="submit" class="primary" data-i18n="snippets.saveBtn"></button></div>
    </form>
    <div id="snippet-list" class="modal-scroll-list"></div>
  </div>
</dialog>`;
}

function varsDialog() {
  return `
<dialog id="snippet-vars-dialog">
  <form id="vars-form" method="dialog">
    ${formHeading('<span class="eyebrow">TEMPLATE VARIABLES</span>', '<h2 id="vars-snippet-name" data-i18n="vars.title"></h2>')}
    <p class="dialog-description" data-i18n="vars.desc"></p>
    <div id="vars-fields"></div>
    <div class="vars-preview-box"><span data-i18n="vars.preview"></span><code id="vars-preview"></code></div>
    <div class="dialog-actions">
      <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
      <button type="submit" class="primary" data-i18n="vars.execute"></button>
    </div>
  </form>
</dialog>`;
}

function settingsDialog() {
  return `
<dialog id="settings-dialog">
  <form id="settings-form" method="dialog">
    ${formHeading('<span class="eyebrow">WORKBENCH SETTINGS</span>', '<h2 data-i18n="settings.title"></h2>')}
    <p class="dialog-description" data-i18n="settings.desc"></p>
    <div class="form-row">
      <label class="host-field"><span data-i18n="settings.language"></span><select id="setting-language"><option value="zh-CN">简体中文</option><option value="en">English</option></select></label>
      <label class="host-field"><span data-i18n="settings.theme"></span><select id="setting-theme"></select></label>
    </div>
    <div class="form-row">
      <label class="host-field"><span data-i18n="settings.fontFamily"></span><select id="setting-font-family"></select></label>
      <label class="port-field"><span data-i18n="settings.fontSize"></span><input id="setting-font-size" type="number" min="11" max="24" /></label>
    </div>
    <div class="form-row">
      <label class="host-field"><span data-i18n="settings.connectTimeout"></span><input id="setting-connect-timeout" type="number" min="3" max="120" /></label>
      <label class="host-field"><span data-i18n="settings.reconnectMax"></span><input id="setting-reconnect-max" type="number" min="1" max="10" /></label>
    </div>
    <div class="form-row">
      <label class="host-field"><span data-i18n="settings.closeAction"></span><select id="setting-close-action">
        <option value="ask" data-i18n="settings.closeAsk"></option><option value="tray" data-i18n="settings.closeTray"></option><option value="exit" data-i18n="settings.closeExit"></option></select></label>
      <label class="host-field"><span data-i18n="settings.localPrivilege"></span><select id="setting-local-privilege">
        <option value="ask" data-i18n="settings.privAsk"></option><option value="standard" data-i18n="settings.privStandard"></option><option value="admin" data-i18n="settings.privAdmin"></option></select></label>
    </div>
    <div id="settings-priv-note" class="settings-priv-note hidden"></div>
    <div class="settings-toggles">
      ${check("setting-auto-reconnect", "settings.autoReconnect")}${check("setting-copy-on-select", "settings.copyOnSelect")}
      ${check("setting-right-click-paste", "settings.rightClickPaste")}${check("setting-edit-backup", "settings.editBackup")}
      ${check("setting-transfer-checksum", "settings.transferChecksum")}${check("setting-auto-updates", "settings.autoCheckUpdates")}
    </div>
    <div class="dialog-actions dialog-actions-split">
      <button type="button" id="settings-check-update-btn" class="subtle">${icon("refresh")}<span data-i18n="settings.checkUpdatesBtn"></span></button>
      <div class="dialog-actions-right">
        <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
        <button type="submit" class="primary" data-i18n="settings.saveApply"></button>
      </div>
    </div>
  </form>
</dialog>`;
}

function metricsSettingsDialog() {
  const vis = [["cpu", "visCpu"], ["memory", "visMem"], ["swap", "visSwap"], ["network", "visNet"],
    ["disk", "visDisk"], ["processes", "visProc"], ["mounts", "visMounts"]]
    .map(([id, key]) => check(`setting-vis-${id}`, `metricsSet.${key}`)).join("");
  return `
<dialog id="metrics-settings-dialog">
  <form id="metrics-settings-form" method="dialog">
    ${formHeading('<span class="eyebrow">TELEMETRY DISPLAY</span>', '<h2 data-i18n="metricsSet.title"></h2>')}
    <p class="dialog-description" data-i18n="metricsSet.desc"></p>
    <div class="form-row">
      <label class="host-field"><span data-i18n="metricsSet.interval"></span><select id="setting-metrics-interval">
        <option value="1" data-i18n="metricsSet.interval1"></option><option value="2" data-i18n="metricsSet.interval2"></option>
        <option value="5" data-i18n="metricsSet.interval5"></option><option value="10" data-i18n="metricsSet.interval10"></option></select></label>
      <label class="host-field"><span data-i18n="metricsSet.procLimit"></span><select id="setting-metrics-processes">
        <option value="3">3</option><option value="6">6</option><option value="10">10</option><option value="12">12</option></select></label>
    </div>
    <div class="form-row">
      <label class="host-field"><span data-i18n="metricsSet.warnPct"></span><input id="setting-metrics-warn" type="number" min="40" max="95" /></label>
      <label class="host-field"><span data-i18n="metricsSet.dangerPct"></span><input id="setting-metrics-danger" type="number" min="50" max="99" /></label>
    </div>
    <div class="settings-section-title" data-i18n="metricsSet.modules"></div>
    <div class="visibility-grid">${vis}</div>
    <div class="dialog-actions dialog-actions-split">
      <button type="button" id="metrics-expand-all-btn" class="subtle" data-i18n="metricsSet.expandAll"></button>
      <div class="dialog-actions-right">
        <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
        <button type="submit" class="primary" data-i18n="metricsSet.saveBtn"></button>
      </div>
    </div>
  </form>
</dialog>`;
}

function shortcutsDialog() {
  return `
<dialog id="shortcuts-dialog" class="wide-dialog">
  <div class="modal-shell">
    ${dialogHead("KEYBOARD SHORTCUTS", '<h2 data-i18n="titlebar.shortcuts"></h2>')}
    <div id="shortcuts-body" class="modal-scroll-list shortcuts-grid"></div>
  </div>
</dialog>`;
}

function overlays() {
  return `
<div id="file-context-menu" class="context-menu hidden"></div>
<div id="file-drop-hint" class="file-drop-hint hidden">${icon("upload")}<strong data-i18n="files.dropTitle"></strong><span id="file-drop-target"></span></div>`;
}

function editorDialog() {
  return `
<dialog id="editor-dialog">
  <div class="editor-heading">
    <div><span class="eyebrow">REMOTE TEXT EDITOR</span><h2 id="editor-title"></h2><p id="editor-path" class="mono"></p></div>
    <button type="button" class="icon-button close-editor" data-i18n-aria="common.close">${icon("x")}</button>
  </div>
  <textarea id="file-editor" spellcheck="false"></textarea>
  <div id="editor-error" class="form-error"></div>
  <div class="editor-footer">
    <span data-i18n="editor.footer"></span>
    <div class="dialog-actions-right">
      <button type="button" class="subtle close-editor" data-i18n="common.cancel"></button>
      <button type="button" id="save-remote-file" class="primary" data-i18n="editor.saveBtn"></button>
    </div>
  </div>
</dialog>`;
}

function transferDialogs() {
  const choice = (value, cls, key, extra = "") =>
    `<button type="button" ${extra} class="${cls}" data-conflict-choice="${value}" data-i18n="${key}"></button>`;
  return `
<dialog id="transfer-dialog" class="wide-dialog">
  <div class="modal-shell">
    <div class="modal-head"><div><span class="eyebrow">TRANSFER QUEUE</span><h2 data-i18n="transfers.title"></h2></div>
      <div class="modal-head-actions"><button type="button" id="transfer-clear-btn" class="subtle" data-i18n="transfers.clearFinished"></button>${closeButton()}</div></div>
    <div id="transfer-list" class="modal-scroll-list transfer-list"></div>
  </div>
</dialog>
<dialog id="conflict-dialog">
  <div class="modal-shell">
    ${dialogHead("TRANSFER CONFLICT", '<h2 data-i18n="conflict.title"></h2>')}
    <div class="prompt-dialog-body">
      <p class="dialog-description" data-i18n="conflict.desc"></p>
      <div id="conflict-list" class="conflict-list"></div>
      <div class="dialog-actions conflict-actions">
        ${choice("resume", "primary hidden", "conflict.resume", 'id="conflict-resume-btn"')}
        ${choice("overwrite", "subtle danger-ghost", "conflict.overwrite")}
        ${choice("rename", "subtle", "conflict.rename")}
        ${choice("skip", "subtle", "conflict.skip")}
        ${choice("cancel", "subtle", "common.cancel")}
      </div>
    </div>
  </div>
</dialog>`;
}

function fileDialogs() {
  const row = (key, bits) =>
    `<div class="chmod-row"><span data-i18n="${key}"></span>${bits.map((bit) => `<input type="checkbox" data-chmod-bit="${bit}" />`).join("")}</div>`;
  return `
<dialog id="chmod-dialog">
  <form id="chmod-form" method="dialog">
    ${formHeading('<span class="eyebrow">POSIX PERMISSIONS</span>', '<h2 data-i18n="chmod.title"></h2>')}
    <pre id="chmod-target-path" class="delete-path-box"></pre>
    <div class="chmod-grid">
      <div class="chmod-head"><span></span><span data-i18n="chmod.read"></span><span data-i18n="chmod.write"></span><span data-i18n="chmod.exec"></span></div>
      ${row("chmod.owner", ["0400", "0200", "0100"])}${row("chmod.group", ["0040", "0020", "0010"])}${row("chmod.other", ["0004", "0002", "0001"])}
    </div>
    <label><span data-i18n="chmod.octal"></span><input id="chmod-octal" maxlength="4" pattern="[0-7]{3,4}" required placeholder="755" /></label>
    <div class="dialog-actions">
      <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
      <button type="submit" class="primary" data-i18n="chmod.apply"></button>
    </div>
  </form>
</dialog>
<dialog id="confirm-delete-dialog">
  <div class="modal-shell">
    ${dialogHead("DANGER CONFIRMATION", '<h2 data-i18n="delete.title"></h2>')}
    <div class="prompt-dialog-body">
      <p id="delete-description" class="dialog-description"></p>
      <pre id="delete-target-path" class="delete-path-box"></pre>
      <div class="dialog-actions">
        <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
        <button type="button" id="confirm-delete-btn" class="primary danger-btn" data-i18n="delete.confirmBtn"></button>
      </div>
    </div>
  </div>
</dialog>
<dialog id="ops-log-dialog" class="wide-dialog">
  <div class="modal-shell">
    ${dialogHead("RUNTIME LOGS", '<h2 id="ops-log-title" data-i18n="opsLog.title"></h2>')}
    <div class="modal-scroll-list"><pre id="ops-log-content" class="ops-log-content"></pre></div>
  </div>
</dialog>`;
}

function promptDialogs() {
  return `
<dialog id="relaunch-admin-dialog" class="prompt-dialog">
  <div class="modal-shell">
    <div class="modal-head"><div><span id="relaunch-admin-eyebrow" class="eyebrow">UAC ELEVATION</span><h2 id="relaunch-admin-title" data-i18n="titlebar.adminRelaunchTitle"></h2></div>
      <div class="modal-head-actions">${closeButton()}</div></div>
    <div class="prompt-dialog-body">
      <p id="relaunch-admin-desc" class="dialog-description"></p>
      <div class="dialog-actions">
        <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
        <button type="button" id="confirm-relaunch-admin-btn" class="primary" data-i18n="titlebar.adminRelaunchBtn"></button>
      </div>
    </div>
  </div>
</dialog>
<dialog id="close-confirm-dialog" class="prompt-dialog">
  <div class="modal-shell">
    <div class="modal-head"><div><span class="eyebrow" data-i18n="closeDialog.eyebrow"></span><h2 data-i18n="closeDialog.title"></h2></div>
      <div class="modal-head-actions">${closeButton()}</div></div>
    <div class="prompt-dialog-body">
      <p class="dialog-description" data-i18n="closeDialog.desc"></p>
      <div class="prompt-remember">${check("close-confirm-remember", "closeDialog.remember")}</div>
      <div class="dialog-actions">
        <button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button>
        <button type="button" id="close-action-tray" class="subtle" data-i18n="closeDialog.minimizeTray"></button>
        <button type="button" id="close-action-exit" class="primary danger-btn" data-i18n="closeDialog.exitApp"></button>
      </div>
    </div>
  </div>
</dialog>
<dialog id="local-shell-privilege-dialog" class="prompt-dialog">
  <div class="modal-shell">
    <div class="modal-head"><div><span class="eyebrow" data-i18n="localPriv.eyebrow"></span><h2 id="local-priv-title"></h2></div>
      <div class="modal-head-actions">${closeButton()}</div></div>
    <div class="prompt-dialog-body">
      <p id="local-priv-desc" class="dialog-description"></p>
      <div class="priv-choice-grid">
        <button type="button" id="local-priv-standard" class="priv-choice-card"><span class="priv-choice-icon">${icon("terminal")}</span><span class="priv-choice-copy"><strong data-i18n="localPriv.standardBtn"></strong><small id="local-priv-standard-hint"></small></span></button>
        <button type="button" id="local-priv-admin" class="priv-choice-card is-admin"><span class="priv-choice-icon">${icon("shield")}</span><span class="priv-choice-copy"><strong data-i18n="localPriv.adminBtn"></strong><small id="local-priv-admin-hint"></small></span></button>
      </div>
      <div class="prompt-remember">${check("local-priv-remember", "localPriv.remember")}</div>
      <div class="dialog-actions"><button type="button" class="subtle close-dialog" data-i18n="common.cancel"></button></div>
    </div>
  </div>
</dialog>
<dialog id="update-dialog" class="prompt-dialog">
  <div class="modal-shell">
    <div class="modal-head"><div><span class="eyebrow" data-i18n="updater.eyebrow"></span><h2 data-i18n="updater.title"></h2></div>
      <div class="modal-head-actions">${closeButton()}</div></div>
    <div class="prompt-dialog-body">
      <div class="updater-version-row">
        <span class="updater-ver-chip"><span data-i18n="updater.currentLabel"></span><strong id="updater-current-ver">v1.3.3</strong></span>
        <span class="updater-arrow">→</span>
        <span class="updater-ver-chip is-latest"><span data-i18n="updater.latestLabel"></span><strong id="updater-latest-ver">v1.3.3</strong></span>
      </div>
      <div id="updater-status-box" class="updater-status-box is-info"></div>
      <div id="updater-notes-wrap" class="updater-notes-wrap hidden"><div class="updater-notes-title" data-i18n="updater.notesTitle"></div><pre id="updater-notes" class="updater-notes"></pre></div>
      <div id="updater-progress-wrap" class="updater-progress-wrap hidden"><div class="updater-progress-track"><span id="updater-progress-bar"></span></div><div id="updater-progress-text" class="updater-progress-text"></div></div>
      <div id="updater-session-warn" class="updater-session-warn hidden"></div>
      <div class="dialog-actions">
        <button type="button" class="subtle close-dialog" data-i18n="common.close"></button>
        <button type="button" id="updater-recheck-btn" class="subtle hidden" data-i18n="updater.recheckBtn"></button>
        <button type="button" id="updater-download-btn" class="primary hidden" data-i18n="updater.downloadBtn"></button>
        <button type="button" id="updater-install-btn" class="primary hidden" data-i18n="updater.installRestartBtn"></button>
      </div>
    </div>
  </div>
</dialog>`;
}

export function skeletonMarkup(drag = "data-velkanter-drag-region") {
  return `
<div id="app-shell" class="app-shell">
  ${titleBar(drag)}
  <div class="workspace">
    ${sidebar()}
    <main class="main-area">
      ${welcome()}
      <section id="session-view" class="session-view hidden">
        ${sessionToolbar()}
        ${sessionWorkspace()}
        ${dualView()}
        ${opsView()}
      </section>
    </main>
  </div>
  ${statusBar()}
</div>
${connectionDialog()}${connectDialog()}${historyDialog()}${snippetsDialog()}${varsDialog()}${settingsDialog()}${metricsSettingsDialog()}${shortcutsDialog()}
${overlays()}
${editorDialog()}${transferDialogs()}${fileDialogs()}${promptDialogs()}
<div id="toast" class="toast" role="status"></div>`;
}

export function renderPageSkeleton(doc = globalThis.document) {
  const app = requireElement("#app", doc);
  app.innerHTML = skeletonMarkup(dragRegionAttribute());
  applyTranslations(doc);
}
