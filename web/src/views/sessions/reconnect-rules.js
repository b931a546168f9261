// Automatic reconnection's rules without the document: when it is on, how
// many attempts, the growing delays, the time limit and what the controls
// show.

export const MAX_DELAY_SECS = 16;

export function reconnectDelaySecs(attempt) {
  return Math.min(MAX_DELAY_SECS, 2 ** attempt);
}

// The connection's own choice goes first; null leaves it to the setting.
export function reconnectEnabled(meta, settings) {
  const own = meta ? meta.auto_reconnect : null;
  if (own === true || own === false) return own;
  return Boolean(settings.auto_reconnect);
}

export function maxAttempts(settings) {
  const value = Number(settings.reconnect_max_attempts);
  return Number.isFinite(value) && value > 0 ? value : 3;
}

export function connectTimeoutFor(meta, settings) {
  const own = meta ? meta.connect_timeout_secs : null;
  return own === null || own === undefined ? settings.connect_timeout_secs : own;
}

// The decision of one scheduling step: "stop" (with `maxReached`) or
// "wait" with the attempt number and its delay.
export function nextReconnectStep({ manualClose, enabled, attempts, max }) {
  if (manualClose || !enabled || attempts >= max) {
    return { kind: "stop", maxReached: attempts >= max && !manualClose };
  }
  const attempt = attempts + 1;
  return { kind: "wait", attempt, delaySecs: reconnectDelaySecs(attempt) };
}

// Which of the reconnect button, the close button and the banner show for
// the active tab; `banner` undefined leaves the banner as it is. A closed tab
// keeps its banner while a timer waits and after it gave up at the maximum.
export function reconnectControls(tab) {
  if (tab.kind === "local") {
    return { reconnectButton: false, disconnectButton: tab.status !== "closed", banner: false };
  }
  if (tab.status === "closed") {
    const waiting = tab.reconnectTimer !== null && tab.reconnectTimer !== undefined;
    return { reconnectButton: true, disconnectButton: false, banner: waiting || Boolean(tab.reconnectGaveUp) };
  }
  if (tab.status === "connected") return { reconnectButton: false, disconnectButton: true, banner: false };
  return { reconnectButton: false, disconnectButton: false, banner: undefined };
}

export const SGR = { yellow: "\x1b[33m", green: "\x1b[32m", red: "\x1b[31m", reset: "\x1b[0m" };

export function terminalLine(colour, text) {
  return `\r\n${SGR[colour]}${text}${SGR.reset}\r\n`;
}
