// The reconnect cycle of SSH tabs, with everything it touches passed in (the
// page state, the native commands, a clock and the view's drawing), so that
// its timing and its races can be followed without a page.

import { translate } from "../../i18n/index.js";
import {
  connectTimeoutFor, maxAttempts, nextReconnectStep, reconnectControls, reconnectEnabled, terminalLine,
} from "./reconnect-rules.js";

export const realClock = {
  set: (callback, ms) => globalThis.setTimeout(callback, ms),
  clear: (handle) => globalThis.clearTimeout(handle),
};

const METRIC_MAPS_MOVED = ["cpuHistory", "metricsSeries", "metricsPeaks"];

// deps: state (PageState), bridge (connectSaved, terminalResize, disconnect),
// connectionMeta(profileId), clock { set, clear }, delayScale (1 in the page),
// ui { renderControls(view), showBanner(text), hideBanner(), setBannerText(text),
//      renderBadge(status), renderTabBar(), onSessionsChanged(), setStatusLine(text),
//      toast(text), write(tab, text), writeChunk(tab, bytes), fit(tab),
//      listRemoteFiles(tab, path), startMetricsPolling(tab) }.
export function createReconnector(deps) {
  const { state, bridge, ui } = deps;
  const clock = deps.clock || realClock;
  const scale = () => (typeof deps.delayScale === "function" ? deps.delayScale() : deps.delayScale ?? 1);
  const settings = () => state.workbench.settings;
  const isActive = (tab) => state.activeId === tab.id;
  const isOpen = (tab) => state.sessions.get(tab.id) === tab;

  function setBanner(tab, text) {
    tab.reconnectBannerText = text;
    if (isActive(tab)) ui.showBanner(text);
  }

  function renderReconnectControls(tab) {
    if (!tab || !isActive(tab)) return;
    const view = reconnectControls(tab);
    ui.renderControls(view);
    if (view.banner === true) ui.showBanner(tab.reconnectBannerText || translate("reconnect.bannerText"));
    else if (view.banner === false) ui.hideBanner();
  }

  function clearTimer(tab) {
    if (tab.reconnectTimer !== null && tab.reconnectTimer !== undefined) clock.clear(tab.reconnectTimer);
    tab.reconnectTimer = null;
  }

  function cancelReconnect(tab) {
    clearTimer(tab);
    tab.reconnectGaveUp = false;
    if (isActive(tab)) ui.hideBanner();
  }

  function scheduleReconnect(tab) {
    if (!tab || tab.kind !== "ssh") return;
    // An attempt on its way schedules the next one itself when it fails.
    if (tab.reconnectInFlight) return;
    const max = maxAttempts(settings());
    const step = nextReconnectStep({
      manualClose: tab.manualClose,
      enabled: reconnectEnabled(deps.connectionMeta(tab.profile.id), settings()),
      attempts: tab.reconnectAttempts,
      max,
    });
    if (step.kind === "stop") {
      clearTimer(tab);
      tab.reconnectGaveUp = step.maxReached;
      renderReconnectControls(tab);
      if (step.maxReached) setBanner(tab, translate("reconnect.maxReached", { max }));
      return;
    }
    tab.reconnectAttempts = step.attempt;
    tab.reconnectGaveUp = false;
    const params = { delay: step.delaySecs, attempt: step.attempt, max };
    setBanner(tab, translate("reconnect.countdown", params));
    ui.write(tab, terminalLine("yellow", translate("reconnect.termAttempt", params)));
    clearTimer(tab);
    tab.reconnectTimer = clock.set(() => {
      tab.reconnectTimer = null;
      reconnectSession(tab);
    }, step.delaySecs * 1000 * scale());
  }

  // A tab that was closed, or told to stop, while the answer was on its way
  // does not want the new session: it is ended at once, and the tab (whose
  // terminal may be disposed) is left alone.
  function tabStillWants(tab, oldId) {
    return !tab.manualClose && state.sessions.get(oldId) === tab;
  }

  function rekey(tab, oldId, newId) {
    const wasActive = state.activeId === oldId;
    state.sessions.delete(oldId);
    for (const name of METRIC_MAPS_MOVED) {
      const map = state[name];
      if (map && map.has(oldId)) {
        map.set(newId, map.get(oldId));
        map.delete(oldId);
      }
    }
    if (state.networkHistory) state.networkHistory.delete(oldId);
    if (state.pendingOutput) state.pendingOutput.delete(oldId);
    tab.id = newId;
    tab.status = "connected";
    tab.reconnectAttempts = 0;
    tab.reconnectGaveUp = false;
    clearTimer(tab);
    state.sessions.set(newId, tab);
    state.sessionProfiles.set(newId, tab.profile.id);
    if (wasActive) state.activeId = newId;
  }

  function writeHeldOutput(tab) {
    const chunks = state.pendingOutput.get(tab.id) || [];
    state.pendingOutput.delete(tab.id);
    for (const chunk of chunks) ui.writeChunk(tab, chunk);
  }

  async function retire(id) {
    try {
      await bridge.disconnect(id);
    } catch {
      // already gone on the native side
    }
  }

  async function onAttemptSucceeded(tab, oldId, newId) {
    rekey(tab, oldId, newId);
    writeHeldOutput(tab);
    ui.write(tab, terminalLine("green", translate("reconnect.termSuccess")));
    ui.fit(tab);
    bridge.terminalResize(newId, tab.terminal.cols, tab.terminal.rows).catch(() => {});
    if (isActive(tab)) {
      ui.renderBadge("connected");
      renderReconnectControls(tab);
      ui.setStatusLine(translate("common.reconnected"));
    }
    ui.listRemoteFiles(tab, tab.path);
    ui.startMetricsPolling(tab);
    ui.renderTabBar();
    ui.onSessionsChanged();
    ui.toast(translate("reconnect.notifySuccess", { name: tab.profile.name }));
    // The native side keeps the dropped session registered until it is
    // disconnected; the tab has moved on, so the old one is ended.
    await retire(oldId);
  }

  function onAttemptFailed(tab, error) {
    tab.status = "closed";
    ui.write(tab, terminalLine("red", translate("reconnect.termFail", { msg: deps.errorText(error) })));
    scheduleReconnect(tab);
    if (isActive(tab)) {
      ui.renderBadge("closed");
      renderReconnectControls(tab);
      ui.setStatusLine(translate("common.sessionClosed"));
    }
    ui.renderTabBar();
    ui.onSessionsChanged();
  }

  // A tab told to stop while its attempt ran goes back to closed.
  function settleStopped(tab) {
    if (!isOpen(tab)) return;
    tab.status = "closed";
    if (isActive(tab)) {
      ui.renderBadge("closed");
      renderReconnectControls(tab);
    }
    ui.renderTabBar();
  }

  async function reconnectSession(tab) {
    if (!tab || tab.kind !== "ssh" || tab.manualClose || !isOpen(tab)) return;
    // One attempt at a time: a second one would re-key the same tab twice.
    if (tab.reconnectInFlight) return;
    tab.reconnectInFlight = true;
    const oldId = tab.id;
    const timeout = connectTimeoutFor(deps.connectionMeta(tab.profile.id), settings());
    tab.status = "connecting";
    ui.renderTabBar();
    if (isActive(tab)) {
      ui.renderBadge("connecting");
      ui.setBannerText(translate("reconnect.reconnecting"));
    }
    let newId;
    try {
      newId = await bridge.connectSaved(tab.profile.id, timeout);
    } catch (error) {
      tab.reconnectInFlight = false;
      if (!tabStillWants(tab, oldId)) {
        settleStopped(tab);
        return;
      }
      onAttemptFailed(tab, error);
      return;
    }
    tab.reconnectInFlight = false;
    if (!tabStillWants(tab, oldId)) {
      await retire(newId);
      settleStopped(tab);
      return;
    }
    await onAttemptSucceeded(tab, oldId, newId);
  }

  const withActive = (act) => {
    const tab = state.sessions.get(state.activeId);
    if (tab) act(tab);
  };

  const buttons = {
    // The banner stays up for the attempt that replaces the countdown.
    reconnectNow: () => withActive((tab) => {
      tab.manualClose = false;
      clearTimer(tab);
      reconnectSession(tab);
    }),
    reconnectFresh: () => withActive((tab) => {
      tab.manualClose = false;
      tab.reconnectAttempts = 0;
      tab.reconnectGaveUp = false;
      clearTimer(tab);
      reconnectSession(tab);
    }),
    stop: () => withActive((tab) => {
      tab.manualClose = true;
      cancelReconnect(tab);
      renderReconnectControls(tab);
      ui.toast(translate("reconnect.stopped"));
    }),
  };

  return { scheduleReconnect, reconnectSession, cancelReconnect, renderReconnectControls, buttons };
}
