// The metrics panel's rules without a page: rates between two samples, the
// bounded per-tab series and peaks, card levels, and the sparkline's points.

export const CPU_HISTORY_LIMIT = 40;
export const SERIES_LIMIT = 180;
export const MIN_POLL_MS = 1000;

export function pollPeriodMs(intervalSecs) {
  return Math.max(MIN_POLL_MS, Number(intervalSecs) * 1000 || 0);
}

export const clampPercent = (value) => Math.min(100, Math.max(0, Number(value) || 0));

// "is-danger", "is-warn" or "" for a bar value.
export function metricLevelClass(percent, warn, danger) {
  const value = clampPercent(percent);
  if (value >= Number(danger)) return "is-danger";
  if (value >= Number(warn)) return "is-warn";
  return "";
}

export function pushCpuHistory(history, cpuPercent) {
  if (cpuPercent === null || cpuPercent === undefined) return history;
  history.push(cpuPercent);
  if (history.length > CPU_HISTORY_LIMIT) history.splice(0, history.length - CPU_HISTORY_LIMIT);
  return history;
}

// Bytes per second since the previous record; 0 without one, and for a
// counter that went back.
export function networkRates(previous, received, sent, nowMs) {
  if (!previous) return { rxRate: 0, txRate: 0 };
  const seconds = Math.max(0.1, (nowMs - previous.time) / 1000);
  return {
    rxRate: Math.max(0, (received - previous.received) / seconds),
    txRate: Math.max(0, (sent - previous.sent) / seconds),
  };
}

export function seriesSample(metrics, rates, nowMs) {
  return {
    time: nowMs,
    cpu: metrics.cpu_percent === null || metrics.cpu_percent === undefined ? 0 : metrics.cpu_percent,
    memory: Number(metrics.memory_percent) || 0,
    disk: Number(metrics.disk_percent) || 0,
    rxRate: rates.rxRate,
    txRate: rates.txRate,
  };
}

export function pushSeries(series, sample) {
  series.push(sample);
  if (series.length > SERIES_LIMIT) series.splice(0, series.length - SERIES_LIMIT);
  return series;
}

const PEAK_KEYS = ["cpu", "memory", "disk", "rxRate", "txRate"];

export function updatePeaks(peaks, sample) {
  const next = { ...(peaks || {}) };
  for (const key of PEAK_KEYS) next[key] = Math.max(Number(next[key]) || 0, sample[key]);
  return next;
}

// Points of the CPU sparkline in its 100 by 30 box: 0 % at 28, 100 % at 4.
export function sparklinePoints(values) {
  const n = values.length;
  return values.map((value, index) => ({
    x: n <= 1 ? 0 : (index / (n - 1)) * 100,
    y: 28 - clampPercent(value) * 0.24,
  }));
}

// Points of a trend chart in its 100 by 40 box against a scale of at least 1.
export function trendPoints(values, max) {
  const scale = Math.max(1, Number(max) || 0);
  const n = values.length;
  return values.map((value, index) => {
    const x = n <= 1 ? 0 : (index / (n - 1)) * 100;
    const share = Math.min(1, Math.max(0, (Number(value) || 0) / scale));
    return `${x.toFixed(2)},${(38 - share * 34).toFixed(2)}`;
  });
}

// A class name made from a server's text keeps only [a-z0-9-].
export function safeClassName(text) {
  return String(text ?? "").toLowerCase().replace(/[^a-z0-9-]/g, "");
}
