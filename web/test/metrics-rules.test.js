import { test } from "node:test";
import assert from "node:assert/strict";
import {
  CPU_HISTORY_LIMIT, SERIES_LIMIT, metricLevelClass, networkRates, pollPeriodMs, pushCpuHistory, pushSeries,
  safeClassName, seriesSample, sparklinePoints, trendPoints, updatePeaks,
} from "../src/views/ops/metrics-rules.js";

test("levels by the warning and danger thresholds, on the clamped value", () => {
  assert.equal(metricLevelClass(74.99, 75, 90), "");
  assert.equal(metricLevelClass(75, 75, 90), "is-warn");
  assert.equal(metricLevelClass(90, 75, 90), "is-danger");
  assert.equal(metricLevelClass(250, 75, 90), "is-danger");
  assert.equal(metricLevelClass(null, 75, 90), "");
});

test("the poll period is at least a second", () => {
  assert.equal(pollPeriodMs(2), 2000);
  assert.equal(pollPeriodMs(0), 1000);
  assert.equal(pollPeriodMs("x"), 1000);
});

test("rates are 0 first, then over the real time, never negative", () => {
  assert.deepEqual(networkRates(undefined, 100, 100, 5000), { rxRate: 0, txRate: 0 });
  assert.deepEqual(networkRates({ received: 1000, sent: 500, time: 1000 }, 3000, 1500, 3000), { rxRate: 1000, txRate: 500 });
  assert.deepEqual(networkRates({ received: 9000, sent: 9000, time: 1000 }, 10, 10, 2000), { rxRate: 0, txRate: 0 });
  // under 0.1 s counts as 0.1 s
  assert.equal(networkRates({ received: 0, sent: 0, time: 1000 }, 100, 0, 1000).rxRate, 1000);
});

test("series, CPU history and peaks stay bounded; a null CPU counts as 0 but adds no history", () => {
  const history = [];
  const series = [];
  let peaks;
  for (let i = 0; i < 200; i += 1) {
    const metrics = { cpu_percent: i % 2 ? null : i / 2, memory_percent: 10, disk_percent: 20 };
    pushCpuHistory(history, metrics.cpu_percent);
    const sample = seriesSample(metrics, { rxRate: i, txRate: 1 }, i);
    pushSeries(series, sample);
    peaks = updatePeaks(peaks, sample);
  }
  assert.equal(history.length, CPU_HISTORY_LIMIT);
  assert.equal(history.at(-1), 99);
  assert.equal(series.length, SERIES_LIMIT);
  assert.equal(series[0].time, 20);
  assert.equal(series[1].cpu, 0);
  assert.deepEqual(peaks, { cpu: 99, memory: 10, disk: 20, rxRate: 199, txRate: 1 });
});

test("sparkline and trend points", () => {
  assert.deepEqual(sparklinePoints([50]), [{ x: 0, y: 16 }]);
  assert.deepEqual(sparklinePoints([0, 100, 200]).map((p) => [p.x, p.y]), [[0, 28], [50, 4], [100, 4]]);
  assert.deepEqual(trendPoints([0, 50, 100], 100), ["0.00,38.00", "50.00,21.00", "100.00,4.00"]);
  assert.deepEqual(trendPoints([5], 0), ["0.00,4.00"]);
});

test("class names from server texts keep only lower-case letters, digits and hyphens", () => {
  assert.equal(safeClassName("active"), "active");
  assert.equal(safeClassName('x" onmouseover="alert(1)'), "xonmouseoveralert1");
  assert.equal(safeClassName("Re-Loading 2"), "re-loading2");
  assert.equal(safeClassName(undefined), "");
});
