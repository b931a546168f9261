// The desktop shell end to end: the real program under Xvfb, driven through
// WebKitWebDriver. One program run serves the whole file.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { CHINESE_GLYPHS_SCRIPT, assertNoBoxes } from "../harness/glyphs.mjs";
import { binary, startSession, waitFor } from "../harness/driver.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const defaultWorkbench = JSON.parse(
  readFileSync(join(here, "..", "data", "workbench_default.json"), "utf8"),
);

let session;

before(async () => {
  session = await startSession();
});

after(async () => {
  if (session) await session.close();
});

function writeCloseAction(value) {
  const state = structuredClone(defaultWorkbench);
  state.settings.close_action = value;
  writeFileSync(join(session.dirs.data, "workbench.json"), JSON.stringify(state, null, 2));
}

test("the page is served from its own origin under the policy", async () => {
  assert.equal(await session.url(), "velkanter://app/index.html");
  const ran = await session.execute(
    "return document.getElementById('app') !== null && document.getElementById('app').childElementCount > 0;",
  );
  assert.equal(ran, true, "the module script filled #app");

  const headers = await session.executeAsync(`
    const response = await fetch("/index.html");
    return { policy: response.headers.get("content-security-policy"),
             type: response.headers.get("content-type") };`);
  assert.equal(headers.ok, true, JSON.stringify(headers));
  assert.match(
    headers.value.policy,
    /^default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; base-uri 'none'; form-action 'none'; frame-ancestors 'none'$/,
  );
  assert.match(headers.value.type, /^text\/html/);

  const missing = await session.executeAsync(`
    try { await fetch("/INDEX.HTML"); return "served"; } catch (error) { return "refused"; }`);
  assert.equal(missing.value, "refused", "keys match exactly");

  const inline = await session.executeAsync(`
    let violations = 0;
    document.addEventListener("securitypolicyviolation", (event) => {
      if (event.violatedDirective.startsWith("script-src")) violations += 1;
    });
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.body.append(script);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return { ran: window.__inlineRan === true, violations };`);
  assert.deepEqual(inline.value, { ran: false, violations: 1 });

  // No base address and no form sent anywhere, while a form of a dialog
  // still closes it.
  const closed = await session.executeAsync(`
    const violated = [];
    document.addEventListener("securitypolicyviolation", (event) => violated.push(event.violatedDirective));
    const base = document.createElement("base");
    base.href = "http://127.0.0.1:9/";
    document.head.append(base);
    const baseURI = document.baseURI;
    base.remove();
    const dialog = document.createElement("dialog");
    dialog.innerHTML = '<form method="dialog"><button>ok</button></form>';
    document.body.append(dialog);
    dialog.showModal();
    dialog.querySelector("form").requestSubmit();
    const dialogClosed = !dialog.open;
    dialog.remove();
    const form = document.createElement("form");
    form.action = "/index.html";
    form.method = "post";
    document.body.append(form);
    form.submit();
    await new Promise((resolve) => setTimeout(resolve, 300));
    form.remove();
    return { baseURI, dialogClosed, violated: violated.sort() };`);
  assert.deepEqual(closed.value, {
    baseURI: "velkanter://app/index.html", dialogClosed: true, violated: ["base-uri", "form-action"],
  });
  assert.equal(await session.url(), "velkanter://app/index.html");
});

test("the window draws the Chinese texts with glyphs of their own, never as boxes", async () => {
  assertNoBoxes(await session.execute(CHINESE_GLYPHS_SCRIPT));
});

test("a button whose handler awaits list_connections shows the answer", async () => {
  await session.execute(`
    const button = document.createElement("button");
    button.id = "e2e-list";
    button.textContent = "list";
    button.style.cssText = "position:fixed;left:300px;top:300px;z-index:9999;width:120px;height:40px";
    button.addEventListener("click", async () => {
      try {
        const answer = await window.__velkanter.invoke("list_connections", {});
        button.dataset.answer = JSON.stringify(answer);
      } catch (error) {
        button.dataset.answer = "error:" + JSON.stringify(error);
      }
    });
    document.body.append(button);`);
  await session.clickOn("#e2e-list");
  const answer = await waitFor(
    () => session.execute("return document.getElementById('e2e-list').dataset.answer || null;"),
    "the answer of list_connections",
  );
  assert.equal(answer, "[]");
});

test("commands answer with their value or their error form", async () => {
  assert.deepEqual(await session.invoke("app_version"), { ok: true, value: "1.3.3" });
  assert.deepEqual(await session.invoke("no_such_command"), {
    ok: false,
    error: "command no_such_command not found",
  });
  assert.deepEqual(await session.invoke("sync_tray_language", {}), {
    ok: false,
    error: "command sync_tray_language missing required key language",
  });
  assert.deepEqual(await session.invoke("sync_tray_language", { language: "en" }), {
    ok: true,
    value: null,
  });
  // As text: the driver's own transport does not keep the members' order.
  const status = await session.executeAsync(
    "return JSON.stringify(await window.__velkanter.invoke('elevation_status', {}));",
  );
  const elevated = process.getuid() === 0;
  assert.equal(
    status.value,
    `{"is_elevated":${elevated},"uac_split_token":${!elevated},"can_deelevate":false}`,
  );
});

test("the page's shell calls are admitted by the permission table", async () => {
  assert.deepEqual(await session.invoke("plugin:window|is_maximized"), { ok: true, value: false });
  const refused = await session.invoke("plugin:window|set_size", { width: 10, height: 10 });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /not allowed/);
  assert.equal((await session.invoke("plugin:webview|create_webview")).ok, false);
  // Admitted, and answered by the updater itself: here without a network.
  const updater = await session.invoke("plugin:updater|check", { timeoutMs: 15000 });
  assert.equal(updater.ok, false);
  assert.match(updater.error, /^网络请求/);

  // Without a window manager (as under Xvfb) nobody iconifies the window,
  // so only the answer is checked here.
  assert.deepEqual(await session.invoke("plugin:window|minimize"), { ok: true, value: null });
  await session.invoke("plugin:velkanter-test|show_window");
});

test("ten thousand events from the native side arrive complete and in order", async () => {
  const result = await session.executeAsync(`
    const seen = [];
    let resolveAll;
    const all = new Promise((resolve) => { resolveAll = resolve; });
    const id = await window.__velkanter.listen("velkanter-test-burst", (payload) => {
      seen.push(payload.seq);
      if (seen.length === 10000) resolveAll();
    });
    await window.__velkanter.invoke("plugin:velkanter-test|emit_burst",
                                    { event: "velkanter-test-burst", count: 10000 });
    await Promise.race([all, new Promise((resolve) => setTimeout(resolve, 20000))]);
    await window.__velkanter.unlisten(id);
    let ordered = true;
    for (let i = 0; i < seen.length; i += 1) if (seen[i] !== i) { ordered = false; break; }
    return { count: seen.length, ordered };`);
  assert.deepEqual(result.value, { count: 10000, ordered: true });
});

test("navigation off the app origin and new windows are refused", async () => {
  await session.execute("window.location.href = 'http://127.0.0.1:9/elsewhere';");
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await session.url(), "velkanter://app/index.html");
  assert.equal(await session.execute("return window.open('velkanter://app/index.html') === null;"), true);
  assert.equal(await session.execute("return !!window.__velkanter;"), true, "the page stayed");
});

test("after a reload the new document gets events again", async () => {
  await session.command("POST", "/refresh", {});
  await waitFor(
    () => session.execute("return document.readyState === 'complete' && !!window.__velkanter;"),
    "the reloaded page",
  );
  const received = await session.executeAsync(`
    let resolveEvent;
    const arrived = new Promise((resolve) => { resolveEvent = resolve; });
    await window.__velkanter.listen("velkanter-test-reload", (payload) => resolveEvent(payload));
    await window.__velkanter.invoke("plugin:event|emit",
                                    { event: "velkanter-test-reload", payload: { again: true } });
    return await Promise.race([arrived, new Promise((resolve) => setTimeout(() => resolve("lost"), 5000))]);`);
  assert.deepEqual(received.value, { again: true });
});

test("a close request follows close_action", async () => {
  const closeRequested = async (action) => {
    if (action === undefined) {
      // an unreadable workbench.json
      writeFileSync(join(session.dirs.data, "workbench.json"), "{ not json");
    } else {
      writeCloseAction(action);
    }
    return session.executeAsync(`
      let events = 0;
      const id = await window.__velkanter.listen("app-close-requested", () => { events += 1; });
      const prevented = await window.__velkanter.invoke("plugin:velkanter-test|close_request");
      await new Promise((resolve) => setTimeout(resolve, 300));
      await window.__velkanter.unlisten(id);
      const state = await window.__velkanter.invoke("plugin:velkanter-test|window_state");
      await window.__velkanter.invoke("plugin:velkanter-test|show_window");
      return { prevented, events, visible: state.visible };`);
  };
  assert.deepEqual((await closeRequested("tray")).value, { prevented: true, events: 0, visible: false });
  assert.deepEqual((await closeRequested("Tray")).value, { prevented: true, events: 1, visible: true });
  assert.deepEqual((await closeRequested("")).value, { prevented: true, events: 1, visible: true });
  assert.deepEqual((await closeRequested(undefined)).value, { prevented: true, events: 1, visible: true });
  assert.deepEqual((await closeRequested("exit")).value, { prevented: false, events: 0, visible: true });

  // The page's own close button goes through the same policy.
  writeCloseAction("tray");
  assert.deepEqual(await session.invoke("plugin:window|close"), { ok: true, value: null });
  const hidden = await session.invoke("plugin:velkanter-test|window_state");
  assert.equal(hidden.value.visible, false);
  await session.invoke("plugin:velkanter-test|show_window");
});

test("a second start hands over to the first and exits 0", async () => {
  assert.deepEqual(await session.invoke("hide_to_tray"), { ok: true, value: null });
  await waitFor(async () => !(await session.invoke("plugin:velkanter-test|window_state")).value.visible,
                "the window to hide");
  const second = spawnSync(binary, [], {
    env: { ...process.env, VELKANTER_DATA_DIR: session.dirs.data, XDG_RUNTIME_DIR: session.dirs.runtime },
    timeout: 10000,
  });
  assert.equal(second.status, 0, String(second.stderr));
  await waitFor(async () => (await session.invoke("plugin:velkanter-test|window_state")).value.visible,
                "the first window to come back");
});
