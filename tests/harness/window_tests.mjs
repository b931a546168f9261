// What the end-to-end tests of a connected window share: scripts run in
// the page of the driver's session, a file's digest, and the end of what a
// test file started.

import { createHash } from "node:crypto";
import { readFileSync, rmSync } from "node:fs";

// `sessionOf` answers the driver's session: the tests start it in `before`,
// after these helpers are made.
export function pageScripts(sessionOf) {
  const run = (script, args = []) => sessionOf().execute(script, args);
  const textOf = (selector) => run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", [selector]);
  return { run, textOf };
}

export const digest = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

// The program first, then what it was connected through; any of them is
// unset when `before` stopped early or the test file needs none.
export async function endAll({ session, proxy, sshd, keyring, work }) {
  if (session) await session.close();
  if (proxy) await proxy.close();
  if (sshd) await sshd.close();
  if (keyring) await keyring.stop();
  if (work) rmSync(work, { recursive: true, force: true });
}
