// Automatic reconnection in the page: the banner, the toolbar's reconnect and
// close buttons, and the lines the cycle writes into the terminal. The cycle
// itself is in reconnect-core.js.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { PageState, connectionMeta } from "../../state/page-state.js";
import { setGlobalStatus, showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { collaborators, provideCollaborators } from "../collaborators.js";
import { createReconnector, realClock } from "./reconnect-core.js";
import { renderStatusBadge, renderTabBar } from "./session-tabs.js";
import { fitTerminal } from "./terminal-view.js";

const utf8 = new TextDecoder("utf-8", { fatal: false });
let delayScale = 1;
let onSessionsChanged = () => {};

const show = (selector, shown) => requireElement(selector).classList.toggle("hidden", !shown);

const ui = {
  renderControls(view) {
    show("#reconnect-btn", view.reconnectButton);
    show("#disconnect", view.disconnectButton);
  },
  showBanner(text) {
    requireElement("#reconnect-status-text").textContent = text;
    show("#reconnect-banner", true);
  },
  hideBanner: () => show("#reconnect-banner", false),
  setBannerText: (text) => { requireElement("#reconnect-status-text").textContent = text; },
  renderBadge: renderStatusBadge,
  renderTabBar,
  onSessionsChanged: () => onSessionsChanged(),
  setStatusLine: setGlobalStatus,
  toast: (text) => showToast(text),
  write: (tab, text) => tab.terminal.write(text),
  writeChunk(tab, bytes) {
    tab.terminal.write(bytes);
    collaborators.trackOutput(tab, utf8.decode(bytes));
  },
  fit: fitTerminal,
  listRemoteFiles: (tab, path) => collaborators.listRemoteFiles(tab, path),
  startMetricsPolling: (tab) => collaborators.startMetricsPolling(tab),
};

const reconnector = createReconnector({
  state: PageState,
  bridge: CommandBridge,
  connectionMeta,
  errorText,
  clock: realClock,
  delayScale: () => delayScale,
  ui,
});

export const { scheduleReconnect, reconnectSession, cancelReconnect, renderReconnectControls } = reconnector;

// `sessionsChanged` is what the tab strip calls after its own changes (the
// sidebar's open-session marks).
export function setupReconnect(sessionsChanged) {
  if (typeof sessionsChanged === "function") onSessionsChanged = sessionsChanged;
  provideCollaborators({ scheduleReconnect, cancelReconnect, renderReconnectControls });
  requireElement("#reconnect-btn").addEventListener("click", reconnector.buttons.reconnectFresh);
  requireElement("#reconnect-now").addEventListener("click", reconnector.buttons.reconnectNow);
  requireElement("#reconnect-cancel").addEventListener("click", reconnector.buttons.stop);
  // Tests of the page shorten the delays (2, 4, 8 ... seconds) by a factor.
  const hooks = globalThis.__velkanterTest;
  if (hooks && typeof hooks === "object") {
    hooks.setReconnectDelayScale = (factor) => { delayScale = Number(factor) > 0 ? Number(factor) : 1; };
  }
}
