(() => {
  const TEST_HOOKS = false;
  "use strict";
  if (window.__velkanter) return;
  const port = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.velkanterShell;
  if (!port) return;
  const handlers = new Map();
  let nextListener = 1;
  const dragRegionAttribute = "data-velkanter-drag-region";

  async function invoke(cmd, args) {
    const message = JSON.stringify({ cmd, args: args === undefined ? {} : args });
    const envelope = JSON.parse(await port.postMessage(message));
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  }

  async function listen(event, handler) {
    const id = nextListener++;
    handlers.set(id, { event, handler });
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return id;
  }

  function unlisten(id) {
    const entry = handlers.get(id);
    if (!entry) return Promise.resolve();
    handlers.delete(id);
    return invoke("plugin:event|unlisten", { event: entry.event, eventId: id });
  }

  // The native side calls this once per frame with [[event, payload], ...].
  function deliver(batch) {
    for (const [event, payload] of batch) {
      for (const entry of handlers.values()) {
        if (entry.event !== event) continue;
        try {
          entry.handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  // The download's progress comes as events of its record; the page's
  // callback sees them without the handle.
  async function downloadUpdate(handle, onEvent) {
    const report = typeof onEvent === "function" ? onEvent : () => {};
    const id = await listen("updater-download-progress", (payload) => {
      if (!payload || payload.rid !== handle) return;
      const { rid, ...event } = payload;
      report(event);
    });
    try {
      await invoke("plugin:updater|download", { rid: handle });
    } finally {
      unlisten(id).catch(() => {});
    }
  }

  const win = (command) => (args) => invoke("plugin:window|" + command, args || {});
  const shell = {
    invoke,
    listen,
    unlisten,
    deliver,
    testHooks: TEST_HOOKS,
    dragRegionAttribute,
    dialog: Object.freeze({
      open: (options) => invoke("plugin:dialog|open", { options: options || {} }),
      save: (options) => invoke("plugin:dialog|save", { options: options || {} }),
      message: (message, options) =>
        invoke("plugin:dialog|message", Object.assign({ message }, options || {})),
    }),
    window: Object.freeze({
      minimize: win("minimize"),
      toggleMaximize: win("toggle_maximize"),
      isMaximized: win("is_maximized"),
      close: win("close"),
      startDragging: win("start_dragging"),
    }),
    updater: Object.freeze({
      check: (options) => invoke("plugin:updater|check", options || {}),
      download: (handle, onEvent) => downloadUpdate(handle, onEvent),
      install: (handle) => invoke("plugin:updater|install", { rid: handle }),
      release: (handle) => invoke("plugin:resources|close", { rid: handle }),
    }),
    process: Object.freeze({
      restart: () => invoke("plugin:process|restart", {}),
      exit: (code) => invoke("plugin:process|exit", { code: code || 0 }),
    }),
  };

  // A press directly on a drag region moves the window; a double press
  // maximizes or restores it.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.hasAttribute(dragRegionAttribute)) return;
    event.preventDefault();
    if (event.detail === 2) {
      invoke("plugin:window|internal_toggle_maximize", {}).catch(() => {});
    } else {
      invoke("plugin:window|start_dragging", {}).catch(() => {});
    }
  }, true);

  Object.defineProperty(window, "__velkanter", {
    value: Object.freeze(shell),
    writable: false,
    configurable: false,
  });
  // Events are held until the document can take them; this says it can.
  invoke("plugin:velkanter|page_ready", {}).catch(() => {});
})();
