// The terminal widget with its fit add-on, coloured by a theme palette.

import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";

export function createTerminalWidget({ palette, fontFamily, fontSize }) {
  const terminal = new Terminal({
    theme: palette,
    fontFamily,
    fontSize,
    cursorBlink: true,
    allowProposedApi: false,
    scrollback: 5000,
  });
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  return { terminal, fit };
}
