// The one place that touches the shell's injected script interface
// (window.__velkanter, described in bridge/README.md). Everything else goes
// through the wrappers in bridge/commands.js.

const overrides = new Map();

function shellObject() {
  const root = typeof globalThis !== "undefined" ? globalThis : undefined;
  const shell = root && root.__velkanter;
  return shell && typeof shell.invoke === "function" ? shell : null;
}

export function inDesktopShell() {
  return shellObject() !== null;
}

// Test-only hook: a test replaces one native command with a function of the
// argument object (its result or thrown value becomes the answer). Reachable
// from WebDriver scripts as window.__velkanterTest when the page runs with the
// test hook enabled by the shell (window.__velkanter.testHooks === true) or
// outside the shell.
export function setCommandOverride(command, implementation) {
  if (implementation) overrides.set(command, implementation);
  else overrides.delete(command);
}

export function clearCommandOverrides() {
  overrides.clear();
}

export function invokeNative(command, args = {}) {
  const override = overrides.get(command);
  if (override) {
    return new Promise((resolve) => resolve(override(args)));
  }
  const shell = shellObject();
  if (!shell) {
    return Promise.reject(new Error(`desktop shell not available: ${command}`));
  }
  return shell.invoke(command, args);
}

// Tells the shell that the terminal widget has taken this many bytes of a
// session's output, so that the native side reads more of it. A failure
// changes nothing the page could mend.
export function acknowledgeOutput(sessionId, bytes) {
  invokeNative("plugin:velkanter|output_shown", { sessionId, bytes }).catch(() => {});
}

// Resolves with a function that ends the subscription; outside the shell the
// subscription is empty and the handler never runs.
export async function listenNative(event, handler) {
  const shell = shellObject();
  if (!shell || typeof shell.listen !== "function") return () => {};
  const id = await shell.listen(event, handler);
  return () => {
    if (typeof shell.unlisten === "function") shell.unlisten(id);
  };
}

export function shellDialog() {
  const shell = shellObject();
  if (!shell || !shell.dialog) throw new Error("desktop shell not available: dialog");
  return shell.dialog;
}

export function shellWindow() {
  const shell = shellObject();
  if (!shell || !shell.window) throw new Error("desktop shell not available: window");
  return shell.window;
}

export function shellUpdater() {
  const shell = shellObject();
  if (!shell || !shell.updater) throw new Error("desktop shell not available: updater");
  return shell.updater;
}

export function shellProcess() {
  const shell = shellObject();
  if (!shell || !shell.process) throw new Error("desktop shell not available: process");
  return shell.process;
}

export function dragRegionAttribute() {
  const shell = shellObject();
  return (shell && shell.dragRegionAttribute) || "data-velkanter-drag-region";
}

export function installTestHook(target = globalThis) {
  const shell = shellObject();
  if (shell && shell.testHooks !== true) return;
  target.__velkanterTest = { setCommandOverride, clearCommandOverrides };
}
