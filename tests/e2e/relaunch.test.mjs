// Elevation as root on behalf of a desktop user: the status says so, and
// relaunch_as_standard starts the copy as that user and ends this process.
// Runs only as root; the user is the system's "nobody" (65534).

import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, chownSync, existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { startSession, waitFor } from "../harness/driver.mjs";

const nobody = 65534;
const asRoot = process.getuid() === 0;

test("relaunch_as_standard runs the copy as the desktop user", { skip: !asRoot && "needs root" }, async () => {
  const session = await startSession({
    environment: { PKEXEC_UID: String(nobody) },
    prepare(dirs) {
      // The user's copy reaches the same data directory (and, without a
      // runtime directory of its own, takes its guard there). The program
      // closes its data directory to the owner: the directory is the user's.
      chmodSync(dirs.root, 0o755);
      chownSync(dirs.data, nobody, nobody);
    },
  });
  try {
    const status = await session.executeAsync(
      "return JSON.stringify(await window.__velkanter.invoke('elevation_status', {}));",
    );
    assert.equal(status.value, '{"is_elevated":true,"uac_split_token":true,"can_deelevate":true}');
    assert.deepEqual(await session.invoke("relaunch_as_admin"), { ok: true, value: null });

    assert.deepEqual(await session.invoke("relaunch_as_standard"), { ok: true, value: null });
    const lock = join(session.dirs.data, "com.velkanter.workbench.single-instance.lock");
    await waitFor(() => existsSync(lock) && statSync(lock).uid === nobody, "the user's copy", 10000);
    // This process ends about 120 ms after its answer.
    await session.waitForEnd("the elevated process to end");
  } finally {
    await session.close();
  }
});
