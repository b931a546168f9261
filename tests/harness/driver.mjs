// A small WebDriver client over plain fetch, and the start of the real
// program under WebKitWebDriver with a data directory and a runtime
// directory of its own for every session.

import { mkdtempSync, mkdirSync, chmodSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { freePort, sendInput, startWebDriver } from "./webdriver.mjs";

export { freePort };
export const binary = process.env.VELKANTER_BINARY;

async function waitFor(check, what, timeoutMs = 15000, stepMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}: ${last}`);
}
export { waitFor };

export class Session {
  constructor(webdriver, id, dirs) {
    this.base = webdriver.base;
    this.id = id;
    this.dirs = dirs;
    this.webdriver = webdriver;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      signal: AbortSignal.timeout(60000),
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
      error.value = reply.value;
      throw error;
    }
    return reply.value;
  }

  // The driver's screenshot waits for the window's next painting, and a
  // window drawn without the compositor paints only what changed: on a still
  // page it would wait for ever. One pixel in a corner that changes its
  // (all but invisible) shade every frame keeps a painting coming until the
  // screenshot is taken.
  async screenshot() {
    await this.execute(`const pixel = document.createElement("div");
      pixel.id = "screenshot-repaint";
      pixel.style.cssText = "position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
      document.documentElement.append(pixel);
      let odd = false;
      const step = () => {
        odd = !odd;
        pixel.style.background = odd ? "rgba(0,0,0,0.01)" : "rgba(0,0,0,0.02)";
        window.__screenshotFrame = requestAnimationFrame(step);
      };
      step();
      return true;`);
    try {
      return await this.command("GET", "/screenshot");
    } finally {
      await this.execute(`cancelAnimationFrame(window.__screenshotFrame);
        document.getElementById("screenshot-repaint")?.remove();
        return true;`);
    }
  }

  // Waits until the program no longer answers the driver.
  waitForEnd(what, timeoutMs = 10000) {
    return waitFor(async () => {
      try {
        await this.url();
        return false;
      } catch {
        return true;
      }
    }, what, timeoutMs);
  }

  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  // Keeps every text the toast shows in this document from now on, however
  // briefly: a toast that a later one replaced between two looks still
  // counts for toastShown.
  recordToasts() {
    return this.execute(`window.__toasts = [];
      const toast = document.getElementById('toast');
      new MutationObserver(() => { if (toast.textContent) window.__toasts.push(toast.textContent); })
        .observe(toast, { childList: true, characterData: true, subtree: true });
      return true;`);
  }

  // Waits until the toast has shown `text` since the last one waited for
  // (recordToasts first); a miss is reported with every toast seen.
  async toastShown(text, timeoutMs = 30000) {
    const take = `const at = window.__toasts.indexOf(arguments[0]);
      if (at < 0) return false;
      window.__toasts.splice(0, at + 1);
      return true;`;
    try {
      await waitFor(() => this.execute(take, [text]), `the toast "${text}"`, timeoutMs);
    } catch (error) {
      const seen = await this.execute("return window.__toasts;").catch(() => "(the page did not answer)");
      throw new Error(`${error.message}; toasts seen since the last one: ${JSON.stringify(seen)}`);
    }
  }

  // Loads the page again and returns once the new document has loaded: a
  // look right after the request may still see the old page and its cards.
  async reload() {
    await this.execute("window.__beforeReload = true; location.reload(); return true;");
    await waitFor(() => this.execute("return document.readyState === 'complete' && !window.__beforeReload;"),
      "the reloaded page", 30000);
  }

  // `script` is the body of an async function; its result is the answer.
  executeAsync(script, args = []) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`;
    return this.command("POST", "/execute/async", { script: wrapped, args });
  }

  // The answer of one command as the page's script interface gives it.
  invoke(name, args = {}) {
    return this.executeAsync("return await window.__velkanter.invoke(args[0], args[1]);", [name, args]);
  }

  // Waits inside the page until `check` (the body of a function of `args`)
  // returns a truthy value, and answers that value. A state that a page
  // timer will change is read in the turn in which it shows, not a driver
  // round trip later.
  async untilInPage(check, what, { timeoutMs = 20000, args = [] } = {}) {
    const answer = await this.executeAsync(`const check = () => { ${check} };
      const deadline = performance.now() + ${timeoutMs};
      for (;;) {
        const value = check();
        if (value) return value;
        if (performance.now() > deadline) throw new Error("timed out");
        await new Promise((resolve) => setTimeout(resolve, 20));
      }`, args);
    if (!answer.ok) throw new Error(`waiting in the page for ${what}: ${answer.error}`);
    return answer.value;
  }

  url() {
    return this.command("GET", "/url");
  }

  // An input through the driver, sent once more if the driver lost it.
  input(what, send) {
    return sendInput(what, send, () => this.execute("return true;"));
  }

  // Real key presses into the element that `selector` finds.
  sendKeys(selector, text) {
    return this.input(`keys into ${selector}`, async () => {
      const element = await this.findCss(selector);
      await this.command("POST", `/element/${element}/value`, { text });
    });
  }

  // A real press on the element that `selector` finds.
  clickOn(selector) {
    return this.input(`click on ${selector}`, async () => this.click(await this.findCss(selector)));
  }

  async findCss(selector) {
    const found = await this.command("POST", "/element", { using: "css selector", value: selector });
    return Object.values(found)[0];
  }

  click(element) {
    return this.command("POST", `/element/${element}/click`, {});
  }

  // The driver answers the end of the session before the program it
  // started has ended; the program and anything else left below the driver
  // are ended here, and the close returns once they are gone.
  async close() {
    try {
      const response = await fetch(`${this.base}/session/${this.id}`, {
        method: "DELETE",
        signal: AbortSignal.timeout(10000),
      });
      await response.text();
    } catch {
      // the driver may already be gone
    }
    await this.webdriver.stop();
    rmSync(this.dirs.root, { recursive: true, force: true });
  }
}

// Starts the driver and, through it, the program; waits until the page's
// script interface is there.
// `program` and `ready` let the benchmark start its bare window the same way.
export async function startSession({
  prepare, environment = {}, program = binary,
  ready = "return document.readyState === 'complete' && !!window.__velkanter;",
} = {}) {
  const root = mkdtempSync(join(tmpdir(), "velkanter-e2e-"));
  const dirs = { root, data: join(root, "data"), runtime: join(root, "run") };
  mkdirSync(dirs.data);
  mkdirSync(dirs.runtime);
  chmodSync(dirs.runtime, 0o700);
  if (prepare) prepare(dirs);

  const env = {
    ...process.env,
    VELKANTER_DATA_DIR: dirs.data,
    XDG_RUNTIME_DIR: dirs.runtime,
    VELKANTER_ALLOW_AUTOMATION: "1",
  };
  // The elevation answers depend on these; the tests expect a plain run.
  delete env.PKEXEC_UID;
  delete env.SUDO_UID;
  // The updater's built-in release address lies off this machine: its
  // requests go to a proxy address on loopback where nothing listens, so
  // that no test sends traffic anywhere else and every check fails at once.
  for (const name of ["no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"]) delete env[name];
  env.https_proxy = "http://127.0.0.1:9";
  Object.assign(env, environment);
  const webdriver = await startWebDriver({ env });
  const { base } = webdriver;

  let created;
  try {
    const response = await fetch(`${base}/session`, {
      method: "POST",
      signal: AbortSignal.timeout(60000),
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary: program, args: ["--automation"] },
          },
        },
      }),
    });
    created = await response.json();
    if (!response.ok) throw new Error(JSON.stringify(created.value));
  } catch (error) {
    await webdriver.stop();
    rmSync(root, { recursive: true, force: true });
    throw new Error(`new session failed: ${error.message}; driver log: ${webdriver.log}`);
  }
  const session = new Session(webdriver, created.value.sessionId, dirs);
  try {
    await waitFor(async () => await session.execute(ready), "the page and its script interface");
  } catch (error) {
    await session.close();
    throw error;
  }
  return session;
}
