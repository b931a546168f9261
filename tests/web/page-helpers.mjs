// What the page test files share on top of the page suite: opening the page
// until its start-up has reached the connection list, and screenshots into
// VELKANTER_SCREENSHOT_DIR when it is set.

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

  return { openPage, snap };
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
