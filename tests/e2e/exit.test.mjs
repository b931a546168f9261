// A close request with close_action "exit" lets the window close, and the
// program ends with it.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startSession } from "../harness/driver.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));

test("closing with close_action exit ends the program", async () => {
  const session = await startSession({
    prepare(dirs) {
      const state = JSON.parse(readFileSync(join(here, "..", "data", "workbench_default.json"), "utf8"));
      state.settings.close_action = "exit";
      writeFileSync(join(dirs.data, "workbench.json"), JSON.stringify(state));
    },
  });
  try {
    // The answer may not make it back before the window is gone.
    const answer = await session.invoke("plugin:window|close").catch(() => null);
    if (answer !== null) assert.deepEqual(answer, { ok: true, value: null });
    await session.waitForEnd("the program to end");
  } finally {
    await session.close();
  }
});
