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
