// The seven built-in themes: a design-token block in the style sheet chosen by
// the root's data-theme attribute, and a terminal palette. Bright red,
// yellow, blue, magenta and white are left to the terminal widget.

import { translate } from "../i18n/index.js";

const palette = (values) => {
  const [background, foreground, cursor, selectionBackground, black, red, green, yellow, blue,
    magenta, cyan, white, brightBlack, brightGreen, brightCyan] = values;
  return {
    background, foreground, cursor, cursorAccent: background, selectionBackground, black, red,
    green, yellow, blue, magenta, cyan, white, brightBlack, brightGreen, brightCyan,
  };
};

export const themeList = [
  {
    id: "obsidian-emerald", labelKey: "theme.obsidianEmerald", appearance: "dark",
    theme: palette(["#0a0e10", "#dce6e0", "#6ee7b7", "#264f3d", "#182024", "#f87171", "#4ade80",
      "#facc15", "#60a5fa", "#c084fc", "#2dd4bf", "#dce6e0", "#64748b", "#86efac", "#5eead4"]),
  },
  {
    id: "tokyo-night", labelKey: "theme.tokyoNight", appearance: "dark",
    theme: palette(["#16161e", "#c0caf5", "#7aa2f7", "#283457", "#15161e", "#f7768e", "#9ece6a",
      "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6", "#414868", "#9ece6a", "#7dcfff"]),
  },
  {
    id: "dracula", labelKey: "theme.dracula", appearance: "dark",
    theme: palette(["#191a21", "#f8f8f2", "#ff79c6", "#44475a", "#21222c", "#ff5555", "#50fa7b",
      "#f1fa8c", "#bd93f9", "#ff79c6", "#8be9fd", "#f8f8f2", "#6272a4", "#69ff94", "#a4ffff"]),
  },
  {
    id: "github-dark", labelKey: "theme.githubDark", appearance: "dark",
    theme: palette(["#0d1117", "#c9d1d9", "#58a6ff", "#1f3a5f", "#484f58", "#ff7b72", "#3fb950",
      "#d29922", "#58a6ff", "#bc8cff", "#39c5cf", "#b1bac4", "#6e7681", "#56d364", "#56d4dd"]),
  },
  {
    id: "morning-mist", labelKey: "theme.morningMist", appearance: "light",
    theme: palette(["#ffffff", "#1e293b", "#059669", "#bbf7d0", "#1e293b", "#dc2626", "#059669",
      "#d97706", "#2563eb", "#7c3aed", "#0891b2", "#f1f5f9", "#64748b", "#10b981", "#06b6d4"]),
  },
  {
    id: "solarized-light", labelKey: "theme.solarizedLight", appearance: "light",
    theme: palette(["#fdf6e3", "#586e75", "#2aa198", "#eee8d5", "#073642", "#dc322f", "#859900",
      "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5", "#657b83", "#859900", "#2aa198"]),
  },
  {
    id: "catppuccin-latte", labelKey: "theme.catppuccinLatte", appearance: "light",
    theme: palette(["#eff1f5", "#4c4f69", "#179299", "#ccd0da", "#5c5f77", "#d20f39", "#40a02b",
      "#df8e1d", "#1e66f5", "#8839ef", "#179299", "#dce0e8", "#6c6f85", "#40a02b", "#04a5e5"]),
  },
];

export function findTheme(id) {
  return themeList.find((record) => record.id === id) || themeList[0];
}

export function terminalPalette(id) {
  return { ...findTheme(id).theme };
}

export function themeLabel(theme) {
  return translate(theme.labelKey);
}

export function fontLabel(preset) {
  return preset.labelKey ? translate(preset.labelKey) : preset.label;
}

export function applyTheme(id, doc = globalThis.document) {
  const record = findTheme(id);
  if (!doc || !doc.documentElement) return record;
  const root = doc.documentElement;
  root.setAttribute("data-theme", record.id);
  root.setAttribute("data-appearance", record.appearance);
  root.style.colorScheme = record.appearance;
  const meta = doc.querySelector('meta[name="color-scheme"]');
  if (meta) meta.setAttribute("content", record.appearance);
  return record;
}
