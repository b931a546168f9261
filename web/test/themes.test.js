import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { themeList, findTheme, terminalPalette, applyTheme } from "../src/themes/themes.js";

const css = readFileSync(new URL("../src/styles/themes.css", import.meta.url), "utf8");
const tokens = readFileSync(new URL("../src/styles/tokens.css", import.meta.url), "utf8");
const block = (id) => {
  const match = css.match(new RegExp(`:root\\[data-theme="${id}"\\] \\{([^}]*)\\}`));
  return match ? Object.fromEntries([...match[1].matchAll(/(--[a-z-]+): ([^;]+);/g)].map((m) => [m[1], m[2]])) : null;
};

test("seven themes in order; unknown ids fall back to the first", () => {
  assert.deepEqual(themeList.map((t) => t.id), ["obsidian-emerald", "tokyo-night", "dracula", "github-dark",
    "morning-mist", "solarized-light", "catppuccin-latte"]);
  assert.equal(findTheme("no-such-theme").id, "obsidian-emerald");
  assert.equal(findTheme("Dracula").id, "obsidian-emerald");
  assert.equal(terminalPalette(undefined).background, "#0a0e10");
});

test("palettes: sixteen colours, cursor accent equals background, equals the terminal token", () => {
  const defaultTerminal = tokens.match(/--bg-terminal: (#[0-9a-f]{6});/)[1];
  for (const theme of themeList) {
    const palette = terminalPalette(theme.id);
    assert.equal(Object.keys(palette).length, 16, theme.id);
    assert.ok(Object.values(palette).every((c) => /^#[0-9a-f]{6}$/.test(c)), theme.id);
    assert.equal(palette.cursorAccent, palette.background);
    for (const unset of ["brightRed", "brightYellow", "brightBlue", "brightMagenta", "brightWhite"]) {
      assert.equal(palette[unset], undefined);
    }
    const terminalToken = theme.id === "obsidian-emerald" ? defaultTerminal : block(theme.id)["--bg-terminal"];
    assert.equal(palette.background, terminalToken, theme.id);
  }
});

test("style blocks: dark themes override 21 tokens, light ones 42 and the light scheme", () => {
  assert.equal(block("obsidian-emerald"), null);
  for (const theme of themeList.slice(1)) {
    const tokenCount = Object.keys(block(theme.id)).length;
    assert.equal(tokenCount, theme.appearance === "dark" ? 21 : 42, theme.id);
    const hasLight = new RegExp(`data-theme="${theme.id}"\\] \\{\\s*color-scheme: light;`).test(css);
    assert.equal(hasLight, theme.appearance === "light", theme.id);
  }
});

test("applyTheme sets the attributes, colour scheme and meta; unknown shows the default", () => {
  const attrs = {};
  const meta = { content: "dark", setAttribute(name, value) { this[name] = value; } };
  const doc = {
    documentElement: { style: {}, setAttribute: (name, value) => { attrs[name] = value; } },
    querySelector: () => meta,
  };
  applyTheme("solarized-light", doc);
  assert.deepEqual(attrs, { "data-theme": "solarized-light", "data-appearance": "light" });
  assert.equal(doc.documentElement.style.colorScheme, "light");
  assert.equal(meta.content, "light");
  applyTheme("written-by-a-newer-version", doc);
  assert.equal(attrs["data-theme"], "obsidian-emerald");
  assert.equal(meta.content, "dark");
});
