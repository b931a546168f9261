// The terminal library, one chunk of the page's script of its own.

export { Terminal } from "@xterm/xterm";
export { FitAddon } from "@xterm/addon-fit";
export { WebglAddon } from "@xterm/addon-webgl";
