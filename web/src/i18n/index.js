// Text lookup by key, the four markup attributes, and the language listeners.

import { zhCN } from "./zh-CN.js";
import { en } from "./en.js";
import { escapeHtml } from "../widgets/dom.js";

export const textTables = { "zh-CN": zhCN, en };

export const languageChoices = [
  { code: "zh-CN", label: "简体中文" },
  { code: "en", label: "English" },
];

let current = "zh-CN";
const listeners = new Set();

export function resolveLanguage(code) {
  if (typeof code !== "string" || code === "") return "zh-CN";
  return code === "en" || code.toLowerCase().startsWith("en") ? "en" : "zh-CN";
}

export function currentLanguage() {
  return current;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function lookup(key) {
  const table = textTables[current];
  if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
  if (Object.prototype.hasOwnProperty.call(zhCN, key)) return zhCN[key];
  return key;
}

function fill(text, params, convert) {
  return text.replace(PLACEHOLDER, (whole, name) => {
    const value = params[name];
    return value === undefined ? whole : convert(String(value));
  });
}

// Plain text: for textContent, titles, confirmation boxes and toasts.
export function translate(key, params) {
  const text = lookup(key);
  if (params === undefined || params === null) return text;
  return fill(text, params, (value) => value);
}

// For a text that is set as markup: the parameters (names, paths, server
// output) are escaped, while the text's own markup stays.
export function translateHtml(key, params) {
  const text = lookup(key);
  if (params === undefined || params === null) return text;
  return fill(text, params, escapeHtml);
}

export function onLanguageChange(listener) {
  listeners.add(listener);
}

export function setLanguage(code, apply = true) {
  current = resolveLanguage(code);
  const doc = globalThis.document;
  if (doc && doc.documentElement) doc.documentElement.setAttribute("lang", current);
  if (apply) {
    if (doc) applyTranslations(doc);
    for (const listener of listeners) listener();
  }
  return current;
}

const PASSES = [
  ["data-i18n", (element, text) => { element.textContent = text; }],
  ["data-i18n-placeholder", (element, text) => { element.placeholder = text; }],
  ["data-i18n-title", (element, text) => { element.title = text; }],
  ["data-i18n-aria", (element, text) => { element.setAttribute("aria-label", text); }],
];

export function applyTranslations(root = globalThis.document) {
  if (!root) return;
  for (const [attribute, write] of PASSES) {
    for (const element of root.querySelectorAll(`[${attribute}]`)) {
      write(element, translate(element.getAttribute(attribute)));
    }
  }
}

// Only for tests: the language and the listeners live for the page's life.
export function resetLanguageForTests() {
  current = "zh-CN";
  listeners.clear();
}
