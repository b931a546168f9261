// The metrics panel: each connected SSH tab polls `system_metrics` on its own
// timer and renders into its own content element; the samples feed the
// trends and the alert rules of the operations view. Server texts (host
// name, system, mount paths, process names) only ever go in as text.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { onLanguageChange, translate } from "../../i18n/index.js";
import { PageState, activeSession, scheduleWorkbenchSave } from "../../state/page-state.js";
import { requireElement } from "../../widgets/dom.js";
import { formatClock, formatSize, formatUptime } from "../../widgets/format.js";
import { attachPanelResizer } from "../../widgets/resizer.js";
import { h, icon } from "../build.js";
import { provideCollaborators } from "../collaborators.js";
import {
  clampPercent, metricLevelClass, networkRates, pollPeriodMs, pushCpuHistory, pushSeries, seriesSample,
  sparklinePoints, updatePeaks,
} from "./metrics-rules.js";
import { fitTerminal } from "../sessions/terminal-view.js";

const lastMetricsRender = new Map();
let customizeHandler = () => {};
let sparklineCounter = 0;
const nextFrame = (callback) => globalThis.requestAnimationFrame(callback);

// The trends and alerts of the operations view plug in here.
let afterSample = () => {};
export function setAfterSampleHandler(handler) {
  afterSample = typeof handler === "function" ? handler : () => {};
}

const settings = () => PageState.workbench.settings;
const percentText = (value) => `${(Number(value) || 0).toFixed(1)}%`;

export function levelClass(percent) {
  return metricLevelClass(percent, settings().metrics_warn_percent, settings().metrics_danger_percent);
}

// Set only when it changes: the same text set again is a new frame.
export function updateMetricsFoot() {
  const foot = requireElement("#metrics-foot");
  const text = translate("metrics.foot", { sec: settings().metrics_interval_secs });
  if (foot.textContent !== text) foot.textContent = text;
}

export function setMetricsCustomizeHandler(handler) {
  customizeHandler = typeof handler === "function" ? handler : () => {};
}

const SVG_NS = "http://www.w3.org/2000/svg";
function svg(tag, attributes, ...children) {
  const element = globalThis.document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  element.append(...children);
  return element;
}

export function cpuSparkline(values) {
  sparklineCounter += 1;
  const id = `cpu-grad-${sparklineCounter}`;
  const points = sparklinePoints(values);
  const line = points.map((p) => `${p.x},${p.y}`).join(" ");
  const gradient = svg("linearGradient", { id, x1: 0, y1: 0, x2: 0, y2: 1 },
    svg("stop", { offset: "0%", "stop-color": "currentColor", "stop-opacity": 0.32 }),
    svg("stop", { offset: "100%", "stop-color": "currentColor", "stop-opacity": 0 }));
  const parts = [svg("defs", {}, gradient)];
  if (points.length > 0) {
    parts.push(svg("polygon", { points: `0,30 ${line} ${points.at(-1).x},30`, fill: `url(#${id})`, class: "sparkline-area" }));
  }
  parts.push(svg("polyline", { points: line, class: "sparkline-line", "vector-effect": "non-scaling-stroke" }));
  return svg("svg", {
    class: "metric-sparkline", viewBox: "0 0 100 30", preserveAspectRatio: "none", role: "img", "aria-label": "CPU 最近趋势",
  }, ...parts);
}

function track(value, className = "metric-track") {
  const bar = h("span");
  bar.style.width = `${clampPercent(value)}%`;
  return h("div", { class: className }, bar);
}

function card(label, valueText, barValue, extra, sub) {
  const level = levelClass(barValue);
  return h("div", { class: level ? `metric-card ${level}` : "metric-card" },
    h("div", { class: "metric-card-head" }, h("span", { text: label }), h("strong", { text: valueText })),
    track(barValue), extra, sub ? h("small", { text: sub }) : null);
}

function group(id, title, ...body) {
  const collapsed = settings().metrics_collapsed.includes(id);
  return h("section", { class: collapsed ? "metrics-group is-collapsed" : "metrics-group", "data-metrics-group": id },
    h("button", { type: "button", class: "metrics-group-toggle", "data-toggle-group": id },
      h("span", { text: title }), icon("chevronDown")),
    h("div", { class: "metrics-group-body" }, ...body));
}

const usedOfTotal = (used, total) => `${formatSize(used)} / ${formatSize(total)}`;

function hostGroup(m) {
  const load = (m.load_average || []).map((value) => h("span", { class: "load-chip", text: (Number(value) || 0).toFixed(2) }));
  return group("host", translate("metrics.hostGroup"),
    h("div", { class: "host-summary" },
      h("div", { class: "host-summary-top" },
        h("strong", { text: m.hostname, title: m.hostname }),
        h("span", { class: "uptime-pill", text: formatUptime(m.uptime_seconds) })),
      h("small", { text: m.system }),
      h("div", { class: "load-summary" }, h("span", { text: translate("metrics.load") }), h("div", { class: "load-chips" }, load))));
}

function computeGroup(m, cpuValues) {
  const visible = settings().metrics_visible;
  const cards = [];
  if (visible.cpu) {
    const sampling = m.cpu_percent === null || m.cpu_percent === undefined;
    cards.push(card("CPU", sampling ? translate("metrics.sampling") : percentText(m.cpu_percent),
      sampling ? 0 : m.cpu_percent, cpuSparkline(cpuValues)));
  }
  const grid = [];
  if (visible.memory) {
    grid.push(card(translate("metrics.memory"), percentText(m.memory_percent), m.memory_percent, null,
      usedOfTotal(m.memory_used, m.memory_total)));
  }
  if (visible.swap) {
    grid.push(card(translate("metrics.swap"), percentText(m.swap_percent), m.swap_percent, null,
      usedOfTotal(m.swap_used, m.swap_total)));
  }
  if (grid.length > 0) cards.push(h("div", { class: "metric-grid" }, grid));
  return cards.length > 0 ? group("compute", translate("metrics.computeGroup"), cards) : null;
}

function networkGroup(rxRate, txRate) {
  if (!settings().metrics_visible.network) return null;
  const tile = (kind, label, rate) => h("div", { class: `net-tile ${kind}` },
    h("span", { text: translate(label) }), h("strong", { text: `${formatSize(rate)}/s` }));
  return group("network", translate("metrics.networkGroup"),
    h("div", { class: "network-summary" }, tile("rx", "metrics.rx", rxRate), tile("tx", "metrics.tx", txRate)));
}

function storageGroup(m) {
  const visible = settings().metrics_visible;
  const body = [];
  if (visible.disk) {
    body.push(card(translate("metrics.rootDisk"), percentText(m.disk_percent), m.disk_percent, null,
      usedOfTotal(m.disk_used, m.disk_total)));
  }
  if (visible.mounts && (m.mounts || []).length > 0) {
    body.push(h("div", { class: "metrics-list-box" }, m.mounts.map((mount) => {
      const level = levelClass(mount.percent);
      return h("div", { class: level ? `mount-row ${level}` : "mount-row" },
        h("div", { class: "mount-row-line" },
          h("span", { class: "mount-path", text: mount.path, title: mount.path }),
          h("strong", { text: usedOfTotal(mount.available, mount.total) })),
        track(mount.percent, "mount-track"));
    })));
  }
  return body.length > 0 ? group("storage", translate("metrics.storageGroup"), body) : null;
}

function processesGroup(m) {
  const processes = m.processes || [];
  if (!settings().metrics_visible.processes || processes.length === 0) return null;
  const shown = processes.slice(0, Math.max(0, Number(settings().metrics_process_limit) || 0));
  return group("processes", translate("metrics.processesGroup", { count: shown.length }),
    h("div", { class: "metrics-list-box" }, shown.map((process) => h("div", { class: "process-row" },
      h("span", { class: "process-name", text: process.name, title: process.name }),
      h("strong", { text: percentText(process.cpu_percent) }),
      h("small", { text: formatSize(process.memory_bytes) })))));
}

export function renderMetricsPanel(metrics, cpuValues, rxRate, txRate) {
  return [
    hostGroup(metrics), computeGroup(metrics, cpuValues), networkGroup(rxRate, txRate), storageGroup(metrics),
    processesGroup(metrics),
    h("div", { class: "metrics-updated", text: translate("metrics.updatedAt", { time: formatClock() }) }),
  ].filter(Boolean);
}

// Behind an open modal dialog the panel lies under the dialog's backdrop,
// where nobody reads it: a sample that comes meanwhile is drawn when the
// dialog closes, which spares a repaint for every sample in between.
const heldRenders = new Map();
const coveredByModal = () => globalThis.document.querySelector("dialog:modal") !== null;

function drawHeldRenders() {
  if (coveredByModal()) return;
  for (const [tab, inputs] of heldRenders) {
    if (PageState.sessions.get(tab.id) === tab) renderInto(tab, inputs);
  }
  heldRenders.clear();
}

function renderInto(tab, inputs) {
  if (coveredByModal()) {
    heldRenders.set(tab, inputs);
    return;
  }
  const element = tab.metricsElement;
  const scroll = element.scrollTop;
  element.replaceChildren(...renderMetricsPanel(inputs.metrics, inputs.cpuValues, inputs.rxRate, inputs.txRate));
  element.scrollTop = scroll;
}

function showRefreshError(tab, error) {
  const message = errorText(error);
  const element = tab.metricsElement;
  if (element.querySelector(".metric-card")) {
    let line = element.querySelector(".metrics-refresh-error");
    if (!line) {
      line = h("p", { class: "metrics-refresh-error" });
      element.prepend(line);
    }
    line.textContent = translate("metrics.refreshError", { msg: message });
    return;
  }
  const retry = h("button", { type: "button", class: "subtle retry-metrics", text: translate("common.retry") });
  retry.addEventListener("click", () => refreshMetrics(tab));
  element.replaceChildren(h("p", { class: "metrics-placeholder" }, message), retry);
}

function record(map, id, fallback) {
  if (!map.has(id)) map.set(id, fallback());
  return map.get(id);
}

function takeSample(tab, metrics) {
  const cpuValues = pushCpuHistory(record(PageState.cpuHistory, tab.id, () => []), metrics.cpu_percent);
  const now = Date.now();
  const previous = PageState.networkHistory.get(tab.id);
  PageState.networkHistory.set(tab.id, { received: metrics.network_receive_bytes, sent: metrics.network_transmit_bytes, time: now });
  const rates = networkRates(previous, metrics.network_receive_bytes, metrics.network_transmit_bytes, now);
  const inputs = { metrics, cpuValues: cpuValues.slice(), rxRate: rates.rxRate, txRate: rates.txRate };
  lastMetricsRender.set(tab, inputs);
  renderInto(tab, inputs);
  updateMetricsFoot();
  const sample = seriesSample(metrics, rates, now);
  pushSeries(record(PageState.metricsSeries, tab.id, () => []), sample);
  PageState.metricsPeaks.set(tab.id, updatePeaks(PageState.metricsPeaks.get(tab.id), sample));
  afterSample(tab, metrics);
}

export async function refreshMetrics(tab) {
  if (tab.refreshingMetrics || tab.status !== "connected") return;
  tab.refreshingMetrics = true;
  try {
    const metrics = await CommandBridge.systemMetrics(tab.id);
    takeSample(tab, metrics);
  } catch (error) {
    showRefreshError(tab, error);
  } finally {
    tab.refreshingMetrics = false;
  }
}

function clearTimer(tab) {
  if (tab.metricsTimer !== null && tab.metricsTimer !== undefined) globalThis.clearInterval(tab.metricsTimer);
  tab.metricsTimer = null;
}

export function startMetricsPolling(tab) {
  if (!tab || tab.kind !== "ssh" || tab.status !== "connected") return;
  const period = pollPeriodMs(settings().metrics_interval_secs);
  if (tab.metricsTimer !== null && tab.metricsTimer !== undefined && tab.metricsIntervalMs === period) return;
  clearTimer(tab);
  tab.metricsIntervalMs = period;
  updateMetricsFoot();
  refreshMetrics(tab);
  tab.metricsTimer = globalThis.setInterval(() => refreshMetrics(tab), period);
}

export function restartMetricsPolling() {
  updateMetricsFoot();
  for (const tab of PageState.sessions.values()) {
    if (tab.kind !== "ssh" || tab.status !== "connected") continue;
    clearTimer(tab);
    startMetricsPolling(tab);
  }
}

export function refreshActiveMetrics() {
  const tab = activeSession();
  if (tab && tab.kind === "ssh" && tab.status === "connected") refreshMetrics(tab);
}

function toggleTitle() {
  const shown = !requireElement("#metrics-panel").classList.contains("hidden");
  requireElement("#toggle-metrics").title = translate(shown ? "session.hideMetrics" : "session.showMetrics");
}

function refitActiveTerminal() {
  const tab = activeSession();
  if (tab) fitTerminal(tab);
}

function onGroupToggle(event) {
  const toggle = event.target.closest("[data-toggle-group]");
  if (!toggle) return;
  const id = toggle.getAttribute("data-toggle-group");
  const collapsed = settings().metrics_collapsed;
  const at = collapsed.indexOf(id);
  if (at >= 0) collapsed.splice(at, 1);
  else collapsed.push(id);
  scheduleWorkbenchSave();
  const section = toggle.closest(".metrics-group");
  if (section) section.classList.toggle("is-collapsed", at < 0);
}

export function setupMetricsPanel() {
  provideCollaborators({ startMetricsPolling });
  // "close" does not bubble; a listener in the capture phase hears every dialog's.
  globalThis.document.addEventListener("close", drawHeldRenders, true);
  updateMetricsFoot();
  onLanguageChange(() => {
    updateMetricsFoot();
    toggleTitle();
    for (const [tab, inputs] of lastMetricsRender) {
      if (PageState.sessions.get(tab.id) === tab) renderInto(tab, inputs);
      else lastMetricsRender.delete(tab);
    }
  });
  requireElement("#metrics-customize-btn").addEventListener("click", () => customizeHandler());
  requireElement("#metrics-panel").addEventListener("click", onGroupToggle);
  const toggleButton = requireElement("#toggle-metrics");
  toggleButton.addEventListener("click", () => {
    const panel = requireElement("#metrics-panel");
    const hidden = panel.classList.toggle("hidden");
    requireElement("#metrics-resizer").classList.toggle("hidden", hidden);
    toggleButton.classList.toggle("active", !hidden);
    toggleTitle();
    nextFrame(refitActiveTerminal);
  });
  attachPanelResizer({
    resizer: requireElement("#metrics-resizer"),
    panel: requireElement("#metrics-panel"),
    direction: 1,
    minWidth: 185,
    maxWidth: 440,
    getAvailableWidth: () => {
      const workspace = requireElement("#session-workspace").getBoundingClientRect().width;
      const files = requireElement("#files-panel");
      return workspace - (files.classList.contains("hidden") ? 0 : files.getBoundingClientRect().width);
    },
    onFinish: refitActiveTerminal,
  });
}
