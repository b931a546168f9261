// A minimal WebDriver client for the page tests, a loopback server for the
// built page, and the stand-in for the shell's script interface.

import { before, after, test as nodeTest } from "node:test";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { reportRetry, sendInput, startWebDriver } from "../harness/webdriver.mjs";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

// The stand-in records every call in window.__fakeShell.calls and answers from
// the scenario in the address's fragment: { answers: {command: value},
// failures: {command: errorValue}, refuse: [event names], dialogs: {open: value,
// save: value} }. window.__fakeShell.emit(event, payload) delivers an event to
// the page's subscriptions.
const FAKE_SHELL = `<script>
(() => {
  const scenario = JSON.parse(decodeURIComponent(location.hash.slice(1) || "{}"));
  const answers = Object.assign({
    load_workbench_state: { schema_version: 1, connection_meta: {}, history: [], snippets: [], settings: {} },
    elevation_status: { is_elevated: false, uac_split_token: true, can_deelevate: false },
    list_connections: [], list_transfers: [], sync_tray_language: null, save_workbench_state: null,
  }, scenario.answers || {});
  const failures = scenario.failures || {};
  const refuse = scenario.refuse || [];
  const calls = [];
  const handlers = new Map();
  const dialogs = scenario.dialogs || {};
  let next = 1;
  window.__fakeShell = {
    calls,
    emit(event, payload) {
      for (const [, entry] of handlers) if (entry.event === event) entry.handler(payload);
    },
  };
  window.__velkanter = {
    testHooks: true,
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)), at: performance.now() });
      if (name in failures) return Promise.reject(failures[name]);
      if (name in answers) return Promise.resolve(answers[name]);
      return Promise.reject("unknown command " + name);
    },
    listen(event, handler) {
      calls.push({ name: "listen:" + event, at: performance.now() });
      if (refuse.includes(event)) return Promise.reject(new Error("refused"));
      const id = next++;
      handlers.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(id) { handlers.delete(id); },
    // The page's own window: its operations are recorded apart, in
    // window.__fakeShell.windowCalls; scenario.noWindow leaves it out, as
    // outside the shell.
    window: scenario.noWindow ? undefined : (() => {
      let maximized = false;
      const windowCalls = window.__fakeShell.windowCalls = [];
      const record = (name) => windowCalls.push(name);
      return {
        minimize() { record("minimize"); return Promise.resolve(); },
        toggleMaximize() { record("toggleMaximize"); maximized = !maximized; return Promise.resolve(); },
        isMaximized() { record("isMaximized"); return Promise.resolve(maximized); },
        close() { record("close"); return Promise.resolve(); },
        startDragging() { record("startDragging"); return Promise.resolve(); },
      };
    })(),
    dragRegionAttribute: "data-velkanter-drag-region",
    // The updater service: scenario.updater = { check: record or null,
    // checkFailure: error, download: [events], downloadFailure: error };
    // calls go to window.__fakeShell.calls as "updater:<operation>".
    updater: (() => {
      const plan = scenario.updater || {};
      const record = (name, args) => calls.push({ name: "updater:" + name, args, at: performance.now() });
      return {
        check(options) {
          record("check", options);
          if ("checkFailure" in plan) return Promise.reject(plan.checkFailure);
          return Promise.resolve(plan.check === undefined ? null : plan.check);
        },
        download(handle, onEvent) {
          record("download", { handle });
          for (const event of plan.download || []) onEvent(event);
          if ("downloadFailure" in plan) return Promise.reject(plan.downloadFailure);
          return Promise.resolve();
        },
        install(handle) { record("install", { handle }); return Promise.resolve(); },
        release(handle) { record("release", { handle }); return Promise.resolve(); },
      };
    })(),
    process: { restart() { calls.push({ name: "process:restart", at: performance.now() }); return Promise.resolve(); } },
    dialog: {
      open(options) {
        calls.push({ name: "dialog:open", args: options, at: performance.now() });
        return Promise.resolve(dialogs.open === undefined ? null : dialogs.open);
      },
      save(options) {
        calls.push({ name: "dialog:save", args: options, at: performance.now() });
        return Promise.resolve(dialogs.save === undefined ? null : dialogs.save);
      },
    },
  };
})();
</script>
`;

// An error the web driver answered, as opposed to a failed assertion.
export class DriverError extends Error {
  constructor(message, value) {
    super(message);
    this.value = value;
  }
}

// A test that fails on an error of the web driver itself (never on an
// assertion, a time-out or a script error of the page) runs once more from
// its start: every page test opens its own page first. Each such repeat
// prints a RETRY line with its reason, so that a cause left to find shows.
const lostByDriver = (error) => (error instanceof DriverError && error.value?.error !== "javascript error")
  || (error instanceof TypeError && /fetch failed/.test(error.message));

export function test(name, ...rest) {
  const body = rest.pop();
  return nodeTest(name, ...rest, async (context) => {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await body(context);
      } catch (error) {
        if (attempt === 2 || !lostByDriver(error)) throw error;
        reportRetry(`page test "${name}"`, `lost to the web driver: ${error.message}`);
      }
    }
  });
}

export async function servePage(distDir) {
  const dist = resolve(distDir);
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    try {
      if (path === "/index.html") {
        const page = await readFile(join(dist, "index.html"), "utf8");
        response.writeHead(200, { "content-type": TYPES[".html"] });
        response.end(page.replace('<script type="module"', `${FAKE_SHELL}<script type="module"`));
        return;
      }
      const file = normalize(join(dist, path));
      if (!file.startsWith(dist + sep)) throw new Error("outside");
      const body = await readFile(file);
      response.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}

export async function startBrowser() {
  const webdriver = await startWebDriver();
  const send = async (method, path, body) => {
    const response = await fetch(webdriver.base + path, {
      method, headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await response.json();
    if (!response.ok) throw new DriverError(`${method} ${path}: ${JSON.stringify(data.value)}`, data.value);
    return data.value;
  };
  let sessionId;
  try {
    ({ sessionId } = await send("POST", "/session", { capabilities: { alwaysMatch: {
      "webkitgtk:browserOptions": { binary: process.env.MINIBROWSER, args: ["--automation"] } } } }));
  } catch (error) {
    await webdriver.stop();
    throw new Error(`the web view did not start: ${error.message}; driver log: ${webdriver.log}`);
  }
  const session = (method, path, body) => send(method, `/session/${sessionId}${path}`, body);
  return {
    run: (script, ...args) => session("POST", "/execute/sync", { script, args }),
    runAsync: (script, ...args) => session("POST", "/execute/async", { script, args }),
    // `body` is the body of an async function run inside the page, `args`
    // its arguments; its result is the answer, its error is thrown here.
    // What a page timer will change is read in the same script that caused
    // it, not a driver round trip later.
    async inPage(body, ...args) {
      const answer = await session("POST", "/execute/async", { script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
          (value) => done({ ok: true, value: value === undefined ? null : value }),
          (error) => done({ ok: false, error: String(error && error.stack || error) }));`, args });
      if (!answer.ok) throw new Error(`in the page: ${answer.error}`);
      return answer.value;
    },
    open: (url) => session("POST", "/url", { url }),
    resize: (width, height) => session("POST", "/window/rect", { width, height }),
    // Real key presses into the element that the selector finds.
    type: (selector, text) => sendInput(`keys into ${selector}`, async () => {
      const found = await session("POST", "/element", { using: "css selector", value: selector });
      const element = found["element-6066-11e4-a52e-4f713d9b8d3b"] ?? found.ELEMENT ?? Object.values(found)[0];
      await session("POST", `/element/${element}/value`, { text });
    }, () => session("POST", "/execute/sync", { script: "return true;", args: [] })),
    // The pointer moved onto the centre of the element that the selector
    // finds, as a mouse moves there: what the style sheet shows under it.
    pointAt: (selector) => sendInput(`the pointer onto ${selector}`, async () => {
      const [x, y] = await session("POST", "/execute/sync", { script: `const box = document.querySelector(arguments[0])
        .getBoundingClientRect(); return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
      args: [selector] });
      await session("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", duration: 0, origin: "viewport", x, y }] }] });
    }, () => session("POST", "/execute/sync", { script: "return true;", args: [] })),
    screenshot: () => session("GET", "/screenshot"),
    async alive() {
      try {
        await session("GET", "/url");
        return true;
      } catch {
        return false;
      }
    },
    // The driver answers before the browser it started has ended; that one
    // and anything else below the driver are ended, and waited for, here.
    async quit() {
      await session("DELETE", "").catch(() => {});
      await webdriver.stop();
    },
  };
}

export async function waitUntil(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    const value = await check();
    if (value) return value;
    last = value;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// The page server and the web view one test file shares, set up before its
// tests and closed after them. `browser` stays the same object for the whole
// file, while the web view behind it is replaced when the machine (not the
// page) lost it, rather than failing every later test.
export function pageSuite() {
  let page;
  let current;
  const browser = {};
  for (const name of ["run", "runAsync", "inPage", "open", "resize", "type", "pointAt", "screenshot", "alive", "quit"]) {
    browser[name] = (...args) => current[name](...args);
  }
  before(async () => {
    page = await servePage(process.env.VELKANTER_PAGE_DIST);
    current = await startBrowser();
  });
  after(async () => {
    await current.quit();
    page.close();
  });
  // Loads the page at this size with a scenario for the stand-in shell.
  async function openScenario(scenario = {}, width = 1400, height = 900) {
    if (!(await current.alive())) {
      reportRetry("web view", "the driver no longer answers for its session; starting a new one");
      await current.quit();
      current = await startBrowser();
    }
    await current.resize(width, height);
    await current.open(`${page.url}?${Date.now()}#${encodeURIComponent(JSON.stringify(scenario))}`);
  }
  return { browser, openScenario };
}
