import { test } from "node:test";
import assert from "node:assert/strict";
import { formatSize, formatUptime, formatDateTime, formatClock } from "../src/widgets/format.js";
import { setLanguage } from "../src/i18n/index.js";
import { escapeHtml } from "../src/widgets/dom.js";
import { resizedWidth } from "../src/widgets/resizer.js";
import { iconPaths, iconSvg } from "../src/widgets/icons.js";

test("formatSize at and around the unit boundaries", () => {
  const cases = [[0, "0 B"], [512, "512 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"],
    [1048575, "1024.0 KB"], [1048576, "1.0 MB"], [1073741824, "1.00 GB"], [5 * 1073741824 * 1024, "5120.00 GB"]];
  for (const [n, text] of cases) assert.equal(formatSize(n), text);
});

test("formatUptime in both languages", () => {
  setLanguage("zh-CN", false);
  assert.equal(formatUptime(86400), "1 天 0 小时");
  assert.equal(formatUptime(3599), "0 小时 59 分钟");
  setLanguage("en", false);
  assert.equal(formatUptime(90061), "1d 1h");
  assert.equal(formatUptime(3599), "0h 59m");
  setLanguage("zh-CN", false);
});

test("dates and clock times are two-digit 24-hour texts", () => {
  for (const code of ["zh-CN", "en"]) {
    setLanguage(code, false);
    const evening = new Date(2026, 0, 5, 21, 7, 3);
    assert.match(formatClock(evening), /^21:07:03$/);
    const text = formatDateTime(evening.getTime() / 1000);
    assert.match(text, /01/);
    assert.match(text, /05/);
    assert.match(text, /21:07:03/);
  }
  setLanguage("zh-CN", false);
});

test("escapeHtml replaces the five markup characters", () => {
  assert.equal(escapeHtml(`<img src=x onerror="a('b')">&`), "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;");
  assert.equal(escapeHtml(0), "0");
});

test("a dragged panel stays in its range and leaves 300 px to the terminal", () => {
  const base = { startWidth: 256, startX: 500, direction: 1, minWidth: 185, maxWidth: 440 };
  assert.equal(resizedWidth({ ...base, pointerX: 5000, availableWidth: 2000 }), 440);
  assert.equal(resizedWidth({ ...base, pointerX: 5000, availableWidth: 600 }), 300);
  assert.equal(resizedWidth({ ...base, pointerX: 5000, availableWidth: 300 }), 185);
  assert.equal(resizedWidth({ ...base, pointerX: -5000, availableWidth: 2000 }), 185);
  assert.equal(resizedWidth({ ...base, direction: -1, pointerX: 450, availableWidth: 2000 }), 306);
});

test("42 icons, each wrapped in the same SVG frame; unknown names draw nothing", () => {
  assert.equal(Object.keys(iconPaths).length, 42);
  assert.match(iconSvg("plus"), /^<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path/);
  assert.equal(iconSvg("nope").replace(/<svg[^>]*>/, ""), "</svg>");
});
