// What the page test files share on top of the page suite: opening the page
// until its start-up has reached the connection list, opening it with one
// connected SSH tab, and screenshots into VELKANTER_SCREENSHOT_DIR when it is
// set.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { waitUntil } from "./browser.mjs";

export function pageHelpers({ browser, openScenario }) {
  async function openPage(scenario = {}, width = 1400, height = 900) {
    await openScenario(scenario, width, height);
    await waitUntil(() => browser.run(
      "return !!window.__fakeShell && window.__fakeShell.calls.some((c) => c.name === 'list_connections')"),
    "the start-up to reach the connection list");
    await sleep(50);
  }

  async function snap(name) {
    const dir = process.env.VELKANTER_SCREENSHOT_DIR;
    if (!dir) return;
    writeFileSync(join(dir, `${name}.png`), Buffer.from(await browser.screenshot(), "base64"));
  }

  // The page with one connected SSH tab of web-01 whose login directory is
  // /srv; `plan` scripts commands that answer by their arguments (see
  // OVERRIDE_SCRIPT).
  async function openSshTab(answers = {}, plan = "{}", dialogs = {}) {
    await openPage({
      answers: {
        list_connections: [profile], connect_saved: "sess-1", session_status: "connected", terminal_resize: null,
        terminal_input: null, system_metrics: null, resolve_remote_path: "/srv", list_directory: [], ...answers,
      },
      dialogs,
    });
    await browser.run(`window.__plan = ${plan};` + OVERRIDE_SCRIPT);
    await browser.run("document.querySelector('[data-profile=\"p1\"] .connection-open').click()");
    await waitUntil(() => browser.run("return window.__fakeShell.calls.some((c) => c.name === 'list_directory')"),
      "the files panel's first listing");
  }

  return { openPage, openSshTab, snap };
}

// Installs overrides that record their calls as the stand-in does: the
// script defines `window.__plan` entries, command -> function(args, callIndex).
export const OVERRIDE_SCRIPT = `
  const counts = {};
  for (const [name, plan] of Object.entries(window.__plan)) {
    window.__velkanterTest.setCommandOverride(name, (args) => {
      window.__fakeShell.calls.push({ name, args: JSON.parse(JSON.stringify(args)), at: performance.now() });
      counts[name] = (counts[name] || 0) + 1;
      return plan(args, counts[name]);
    });
  }`;

// The saved password profile the session tests connect.
export const profile = {
  id: "p1", name: "web-01", host: "127.0.0.1", port: 2222, username: "tester", auth: "password",
  private_key_path: null, updated_at: 100,
};
