// The terminal widget with its fit add-on, coloured by a theme palette.
// The terminal library is the larger part of the page's script, and the page
// shows no terminal when it starts: it is loaded after the first paint, and
// every terminal waits for it.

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
