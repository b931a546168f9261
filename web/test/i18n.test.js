import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  textTables, translate, translateHtml, resolveLanguage, setLanguage, currentLanguage,
  onLanguageChange, applyTranslations, resetLanguageForTests,
} from "../src/i18n/index.js";

beforeEach(() => {
  resetLanguageForTests();
  delete globalThis.document;
});

const placeholders = (text) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) || [])].sort();
const UNFILLED_BRACES = new Set(["snippets.templateLabel", "snippets.templatePlaceholder", "snippets.empty"]);

test("both tables hold the same 638 keys in the same order, and the same placeholders", () => {
  const zh = Object.keys(textTables["zh-CN"]);
  const en = Object.keys(textTables.en);
  assert.equal(zh.length, 638);
  assert.deepEqual(en, zh);
  for (const key of zh) {
    assert.match(key, /^[a-z][a-zA-Z]*\.[a-z][a-zA-Z0-9]*$/);
    assert.ok(textTables["zh-CN"][key] !== "" && textTables.en[key] !== "", key);
    if (UNFILLED_BRACES.has(key)) continue;
    assert.deepEqual(placeholders(textTables.en[key]), placeholders(textTables["zh-CN"][key]), key);
  }
});

test("only the six markup texts carry markup", () => {
  const markup = Object.keys(textTables["zh-CN"]).filter((key) => /<[a-z]/.test(textTables["zh-CN"][key]));
  assert.deepEqual(markup.sort(), ["history.empty", "ops.alertLogItem", "sidebar.emptyServers",
    "sidebar.noMatchServers", "snippets.empty", "transfers.empty"]);
});

// A single click on a folder opens it; a double click does nothing more.
test("the files panel's hint names the click that opens a folder", () => {
  assert.match(textTables["zh-CN"]["files.hint"], /^单击打开目录 · /);
  assert.match(textTables.en["files.hint"], /^Click a folder to open it · /);
  for (const table of Object.values(textTables)) assert.doesNotMatch(table["files.hint"], /双击|double/i);
});

test("resolveLanguage", () => {
  for (const code of ["en", "EN", "en-US", "English", "english"]) assert.equal(resolveLanguage(code), "en", code);
  for (const code of ["zh-CN", "fr", "", undefined, null, " en"]) assert.equal(resolveLanguage(code), "zh-CN", String(code));
});

test("translate: lookup, fall-backs and placeholders", () => {
  assert.equal(translate("common.ready"), "就绪");
  assert.equal(translate("no.suchKey"), "no.suchKey");
  assert.equal(translate("updater.pillIdle", { version: "1.3.3" }), "v1.3.3");
  assert.equal(translate("updater.pillIdle", {}), "v{version}");
  assert.equal(translate("updater.pillIdle"), "v{version}");
  assert.equal(translate("snippets.templateLabel"), "命令模板（可用 {domain}、{service} 等变量）");
  assert.equal(translate("sidebar.connectHost", { host: null }), "连接 null");
  assert.equal(translate("welcome.savedCount", { count: 0 }), "0 台已保存主机");
  setLanguage("en", false);
  assert.equal(translate("metrics.uptimeDays", { days: 2, hours: 3 }), "2d 3h");
  assert.equal(translate("common.ready"), "Ready");
});

test("translateHtml escapes parameter values but keeps the text's own markup", () => {
  const server = `<img src=x onerror="alert(1)">`;
  const html = translateHtml("ops.alertLogItem", { server, value: 91, threshold: 85 });
  assert.equal(html, "&lt;img src=x onerror=&quot;alert(1)&quot;&gt; 达到 <strong>91%</strong>（阈值 85%）");
  assert.equal(translate("sidebar.delConfirm", { name: "<b>" }), "确定删除连接“<b>”吗？");
});

function fakeDocument(elements) {
  const attributes = { lang: "zh-CN" };
  return {
    documentElement: { setAttribute: (name, value) => { attributes[name] = value; } },
    attributes,
    querySelectorAll(selector) {
      const name = selector.slice(1, -1);
      return elements.filter((element) => name in element.attrs);
    },
  };
}

function fakeElement(attrs) {
  return {
    attrs, textContent: "old", placeholder: "", title: "", aria: undefined,
    getAttribute(name) { return this.attrs[name]; },
    setAttribute(name, value) { if (name === "aria-label") this.aria = value; },
  };
}

test("language change: lang attribute, the four passes, then listeners in order, each once", () => {
  const label = fakeElement({ "data-i18n": "common.ready" });
  const input = fakeElement({ "data-i18n-placeholder": "sidebar.searchPlaceholder", "data-i18n-aria": "sidebar.filterAria" });
  const button = fakeElement({ "data-i18n-title": "titlebar.minimize" });
  const doc = fakeDocument([label, input, button]);
  globalThis.document = doc;
  const calls = [];
  const first = () => calls.push(["first", label.textContent]);
  onLanguageChange(first);
  onLanguageChange(() => calls.push(["second"]));
  onLanguageChange(first);

  assert.equal(setLanguage("en-GB"), "en");
  assert.equal(currentLanguage(), "en");
  assert.equal(doc.attributes.lang, "en");
  assert.equal(label.textContent, "Ready");
  assert.equal(input.placeholder, "Search name, host, group, or tags…");
  assert.equal(input.aria, textTables.en["sidebar.filterAria"]);
  assert.equal(button.title, "Minimize");
  assert.deepEqual(calls, [["first", "Ready"], ["second"]]);

  label.textContent = "written by a view";
  setLanguage("zh-CN", false);
  assert.equal(label.textContent, "written by a view");
  assert.equal(calls.length, 2);
  applyTranslations(doc);
  assert.equal(label.textContent, "就绪");
});
