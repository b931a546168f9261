// The operations view's frame: five tabs, each showing one panel of the
// active SSH tab. The trends tab is drawn here from the samples the metrics
// panel keeps, with the alert rules' editor and their log; every other
// panel family registers how its panel is loaded and re-rendered.

import { onLanguageChange, translate, translateHtml } from "../../i18n/index.js";
import { PageState, activeSession, scheduleWorkbenchSave } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { enhanceSelect } from "../../widgets/select.js";
import { formatClock, formatSize } from "../../widgets/format.js";
import { h, icon } from "../build.js";
import { collaborators, provideCollaborators } from "../collaborators.js";
import { setAfterSampleHandler } from "./metrics-panel.js";
import { trendPoints } from "./metrics-rules.js";
import { firingRules, pushAlertLog, ruleCooldown, ruleThreshold } from "./ops-rules.js";

const loaders = new Map();

// `load(tab)` fetches and renders the panel; `rerender()` draws again from
// what the panel holds, without a request (a language change).
export function registerOpsPanel(name, load, rerender) {
  loaders.set(name, { load, rerender });
}

const panelOf = (name) => globalThis.document.getElementById(`ops-${name}-panel`);

export async function refreshOpsView() {
  const tab = activeSession();
  if (!tab || tab.kind !== "ssh") return;
  const shown = tab.opsTab || "trends";
  for (const button of globalThis.document.querySelectorAll("[data-ops-tab]")) {
    const name = button.getAttribute("data-ops-tab");
    button.classList.toggle("active", name === shown);
    const panel = panelOf(name);
    if (panel) panel.classList.toggle("hidden", name !== shown);
  }
  if (shown === "trends") {
    renderTrendsPanel(tab);
    return;
  }
  const entry = loaders.get(shown);
  if (entry && entry.load) await entry.load(tab);
}

const SVG_NS = "http://www.w3.org/2000/svg";
function svg(tag, attributes) {
  const element = globalThis.document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

export function trendChart(values, max, colour, values2, colour2) {
  const chart = svg("svg", { class: "ops-trend-svg", viewBox: "0 0 100 40", preserveAspectRatio: "none" });
  const points = trendPoints(values, max);
  if (points.length > 0) {
    chart.append(
      svg("polygon", { points: `0,40 ${points.join(" ")} 100,40`, fill: colour, "fill-opacity": 0.16 }),
      svg("polyline", { points: points.join(" "), fill: "none", stroke: colour, "stroke-width": 1.6, "vector-effect": "non-scaling-stroke" }));
  }
  if (values2 && colour2) {
    chart.append(svg("polyline", {
      points: trendPoints(values2, max).join(" "), fill: "none", stroke: colour2, "stroke-width": 1.5, "vector-effect": "non-scaling-stroke",
    }));
  }
  return chart;
}

const oneDecimal = (value) => (Number(value) || 0).toFixed(1);

function chartCard(title, value, chart) {
  return h("div", { class: "ops-chart-card" },
    h("div", { class: "ops-chart-head" }, h("strong", { text: title }), h("small", { text: value })), chart);
}

function trendCards(series, peaks) {
  const last = series.at(-1);
  const values = (key) => series.map((sample) => sample[key]);
  const currentPeak = (key) => translate("ops.trendCurrentPeak", { cur: oneDecimal(last ? last[key] : 0), peak: oneDecimal(peaks[key]) });
  const netScale = Math.max(1024, Number(peaks.rxRate) || 0, Number(peaks.txRate) || 0);
  return h("div", { class: "ops-trends-grid" },
    chartCard(translate("ops.trendCpuTitle", { count: series.length }), currentPeak("cpu"),
      trendChart(values("cpu"), 100, "var(--accent)")),
    chartCard(translate("ops.trendMemTitle"), currentPeak("memory"), trendChart(values("memory"), 100, "var(--sky)")),
    chartCard(translate("ops.trendNetTitle"),
      translate("ops.trendNetNow", { rx: formatSize(last ? last.rxRate : 0), tx: formatSize(last ? last.txRate : 0) }),
      trendChart(values("rxRate"), netScale, "var(--sky)", values("txRate"), "var(--violet)")),
    chartCard(translate("ops.trendDiskTitle"), currentPeak("disk"), trendChart(values("disk"), 100, "var(--warn)")));
}

const METRIC_OPTIONS = [["cpu", "ops.metricOptCpu"], ["memory", "ops.metricOptMem"], ["disk", "ops.metricOptDisk"], ["swap", "ops.metricOptSwap"]];

function ruleRow(rule) {
  const enabled = h("input", { type: "checkbox", "data-rule-enabled": rule.id });
  enabled.checked = Boolean(rule.enabled);
  const metric = h("select", { "data-rule-metric": rule.id },
    METRIC_OPTIONS.map(([value, key]) => h("option", { value, text: translate(key) })));
  metric.value = METRIC_OPTIONS.some(([value]) => value === rule.metric) ? rule.metric : "cpu";
  const number = (attribute, min, max, value) => {
    const input = h("input", { type: "number", min, max, [attribute]: rule.id });
    input.value = String(value);
    return input;
  };
  return h("div", { class: "alert-rule-row", "data-alert-id": rule.id },
    h("label", { class: "check-pill" }, enabled, metric),
    h("span", { class: "rule-op", text: ">" }),
    number("data-rule-threshold", 10, 99, rule.threshold), h("span", { text: "%" }),
    h("span", { class: "rule-cool-label", text: translate("ops.alertCooldown") }),
    number("data-rule-cooldown", 5, 3600, rule.cooldown_secs), h("span", { text: translate("ops.alertSec") }),
    h("button", { type: "button", class: "icon-button", title: translate("ops.alertRuleDel"), "data-rule-del": rule.id }, icon("trash")));
}

function logRow(entry) {
  const text = h("span");
  // The text's own <strong>; the server name is escaped.
  text.innerHTML = translateHtml("ops.alertLogItem", {
    server: entry.server_name, value: oneDecimal(entry.value), threshold: entry.threshold,
  });
  return h("div", { class: "alert-log-row" },
    h("span", { class: "alert-badge", text: String(entry.metric).toUpperCase() }), text,
    h("small", { text: formatClock(new Date(entry.timestamp * 1000)) }));
}

function alertSections() {
  const rules = PageState.workbench.settings.alert_rules;
  const logs = PageState.alertLogs.slice(0, 20);
  const addButton = h("button", { type: "button", id: "add-alert-rule-btn", class: "subtle" }, icon("plus"),
    h("span", { text: translate("ops.alertAddRule") }));
  const clearButton = h("button", { type: "button", id: "clear-alert-logs-btn", class: "subtle", text: translate("ops.alertClear") });
  return h("div", { class: "ops-alerts-grid" },
    h("section", { class: "ops-subcard" },
      h("div", { class: "ops-subcard-head" }, h("strong", {}, icon("bell"), h("span", { text: translate("ops.alertRulesTitle") })), addButton),
      h("div", { id: "alert-rules-list", class: "alert-rules-list" }, rules.map(ruleRow))),
    h("section", { class: "ops-subcard" },
      h("div", { class: "ops-subcard-head" }, h("strong", { text: translate("ops.alertLogsTitle") }), clearButton),
      h("div", { class: "alert-logs-list" }, logs.length > 0 ? logs.map(logRow)
        : h("div", { class: "empty-drawer small-pad", text: translate("ops.alertNoLogs") }))));
}

export function renderTrendsPanel(tab) {
  const panel = panelOf("trends");
  if (!panel) return;
  const series = PageState.metricsSeries.get(tab.id) || [];
  const peaks = PageState.metricsPeaks.get(tab.id) || {};
  panel.replaceChildren(trendCards(series, peaks), alertSections());
  for (const select of panel.querySelectorAll("select")) enhanceSelect(select);
}

function trendsShownFor(sessionId) {
  const tab = activeSession();
  return tab && tab.id === sessionId && tab.mode === "ops" && (tab.opsTab || "trends") === "trends" ? tab : null;
}

export function refreshTrendsIfShown(sessionId) {
  const tab = trendsShownFor(sessionId);
  if (tab) renderTrendsPanel(tab);
}

export function evaluateAlertRules(tab, metrics) {
  const now = Math.floor(Date.now() / 1000);
  const fired = firingRules(PageState.workbench.settings.alert_rules, metrics, tab.id, PageState.alertCooldowns, now);
  const metricKey = { cpu: "metrics.metricCpu", memory: "metrics.metricMem", swap: "metrics.metricSwap" };
  for (const { rule, value } of fired) {
    pushAlertLog(PageState.alertLogs, {
      id: `${now}-${Math.random().toString(36).slice(2, 6)}`, session_id: tab.id, server_name: tab.profile.name,
      metric: rule.metric, value, threshold: rule.threshold, timestamp: now,
    });
    showToast(translate("metrics.alertNotify", {
      server: tab.profile.name, metric: translate(metricKey[rule.metric] || "metrics.metricDisk"),
      value: oneDecimal(value), threshold: rule.threshold,
    }), true);
  }
}

function rerenderShownTrends() {
  const tab = activeSession();
  if (tab) refreshTrendsIfShown(tab.id);
}

function onRuleChange(event) {
  const target = event.target;
  const names = ["data-rule-enabled", "data-rule-metric", "data-rule-threshold", "data-rule-cooldown"];
  const attribute = names.find((name) => target.hasAttribute && target.hasAttribute(name));
  if (!attribute) return;
  const rule = PageState.workbench.settings.alert_rules.find((r) => r.id === target.getAttribute(attribute));
  if (!rule) return;
  if (attribute === "data-rule-enabled") rule.enabled = target.checked;
  else if (attribute === "data-rule-metric") rule.metric = target.value;
  else if (attribute === "data-rule-threshold") rule.threshold = ruleThreshold(target.value);
  else rule.cooldown_secs = ruleCooldown(target.value);
  scheduleWorkbenchSave();
}

function onTrendsClick(event) {
  const settings = PageState.workbench.settings;
  if (event.target.closest("#add-alert-rule-btn")) {
    settings.alert_rules.push({ id: `alert-${Date.now()}`, metric: "cpu", threshold: 85, cooldown_secs: 60, enabled: true });
  } else if (event.target.closest("#clear-alert-logs-btn")) {
    PageState.alertLogs.length = 0;
  } else {
    const remove = event.target.closest("[data-rule-del]");
    if (!remove) return;
    const id = remove.getAttribute("data-rule-del");
    settings.alert_rules = settings.alert_rules.filter((rule) => rule.id !== id);
  }
  if (!event.target.closest("#clear-alert-logs-btn")) scheduleWorkbenchSave();
  rerenderShownTrends();
}

export function setupOpsView() {
  provideCollaborators({ refreshOpsView });
  setAfterSampleHandler((tab, metrics) => {
    evaluateAlertRules(tab, metrics);
    refreshTrendsIfShown(tab.id);
  });
  for (const button of globalThis.document.querySelectorAll("[data-ops-tab]")) {
    button.addEventListener("click", () => {
      const tab = activeSession();
      if (!tab) return;
      tab.opsTab = button.getAttribute("data-ops-tab");
      collaborators.refreshOpsView(tab);
    });
  }
  const trends = panelOf("trends");
  trends.addEventListener("change", onRuleChange);
  trends.addEventListener("click", onTrendsClick);
  onLanguageChange(() => {
    const tab = activeSession();
    if (!tab || tab.kind !== "ssh" || tab.mode !== "ops") return;
    const shown = tab.opsTab || "trends";
    if (shown === "trends") renderTrendsPanel(tab);
    else if (loaders.get(shown) && loaders.get(shown).rerender) loaders.get(shown).rerender();
  });
}
