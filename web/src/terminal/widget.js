// The terminal widget with its fit add-on, coloured by a theme palette.
// The terminal library is the larger part of the page's script, and the page
// shows no terminal when it starts: it is loaded after the first paint, and
// every terminal waits for it.

import { IdleBlinkAddon } from "./idle-blink.js";

export const SCROLLBACK_ROWS = 10000;

let library = null;
let loading = null;

// Loads the terminal library once; a failed load is tried again next time.
export function loadTerminalWidget() {
  loading ??= import("./xterm-parts.js").then(
    (parts) => {
      library = parts;
    },
    (error) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

// Only after loadTerminalWidget has resolved.
export function createTerminalWidget({ palette, fontFamily, fontSize }) {
  const terminal = new library.Terminal({
    theme: palette,
    fontFamily,
    fontSize,
    lineHeight: 1.25,
    cursorBlink: true,
    allowProposedApi: false,
    scrollback: SCROLLBACK_ROWS,
  });
  const fit = new library.FitAddon();
  terminal.loadAddon(fit);
  return { terminal, fit };
}

// Only after the terminal is open, whose input element then exists.
export function stopBlinkWhenIdle(terminal) {
  terminal.loadAddon(new IdleBlinkAddon());
}

const drawnOnGpu = new WeakSet();

// Only after the terminal is open. The GPU renderer draws a flood of output
// faster than the DOM renderer, even under a software GL. Where WebGL is
// missing, or once its context is lost (a GPU reset, or more terminals than
// the engine keeps contexts for), the terminal draws with the DOM renderer.
export function useFastRenderer(terminal) {
  try {
    const renderer = new library.WebglAddon();
    renderer.onContextLoss(() => {
      drawnOnGpu.delete(terminal);
      renderer.dispose();
    });
    terminal.loadAddon(renderer);
    drawnOnGpu.add(terminal);
  } catch {
    // no WebGL here: the DOM renderer stays
  }
}

export const rendererOf = (terminal) => (drawnOnGpu.has(terminal) ? "webgl" : "dom");

// Every row of the active buffer, oldest scrollback row first, each without
// the cells after its last written one.
export function bufferRows(terminal) {
  const buffer = terminal.buffer.active;
  const rows = [];
  for (let index = 0; index < buffer.length; index += 1) {
    const line = buffer.getLine(index);
    rows.push(line ? line.translateToString(true) : "");
  }
  return rows;
}
