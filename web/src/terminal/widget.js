// The terminal widget with its fit add-on, coloured by a theme palette.

import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";

export const SCROLLBACK_ROWS = 10000;

export function createTerminalWidget({ palette, fontFamily, fontSize }) {
  const terminal = new Terminal({
    theme: palette,
    fontFamily,
    fontSize,
    lineHeight: 1.25,
    cursorBlink: true,
    allowProposedApi: false,
    scrollback: SCROLLBACK_ROWS,
  });
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  return { terminal, fit };
}

// Every row of the active buffer, oldest scrollback row first, each with its
// trailing white space trimmed.
export function bufferRows(terminal) {
  const buffer = terminal.buffer.active;
  const rows = [];
  for (let index = 0; index < buffer.length; index += 1) {
    const line = buffer.getLine(index);
    rows.push(line ? line.translateToString(true) : "");
  }
  return rows;
}
