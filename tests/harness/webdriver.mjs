// Starting and ending WebKitWebDriver for the page and end-to-end suites.
// The driver's output, and that of the program it starts, goes to a log file
// of its own in the run's log directory, which the suite's runner prints when
// the run fails.

import { spawn } from "node:child_process";
import { appendFileSync, closeSync, mkdtempSync, openSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { endProcessTree } from "./processes.mjs";

export const driverBinary = process.env.WEBKIT_WEBDRIVER || "WebKitWebDriver";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

let logDirectory = null;
let logCount = 0;

// The runner's directory for this run, else one of our own.
function runLogDirectory() {
  if (!logDirectory) {
    logDirectory = process.env.VELKANTER_TEST_LOG_DIR || mkdtempSync(join(tmpdir(), "velkanter-test-logs-"));
  }
  return logDirectory;
}

export function logPath(name) {
  logCount += 1;
  return join(runLogDirectory(), `${name}-${process.pid}-${logCount}.log`);
}

// A line that a run prints whenever it tries something again; a clean run
// prints none.
export function reportRetry(what, reason) {
  process.stderr.write(`RETRY: ${what}: ${reason}\n`);
  // The run's logs are kept and printed for a retry as for a failure.
  appendFileSync(join(runLogDirectory(), "retries.log"), `${what}: ${reason}\n`);
}

// An input (keys or a pointer action) through the driver. On a loaded
// machine WebKitWebDriver now and then answers one with an empty "unknown
// error", the input lost, and the page answers nothing for a moment after.
// Once `answers` (a trivial script) succeeds again, `send` (which finds its
// element anew) runs once more, and the run prints that it did.
// `error.value` is the driver's answer.
export async function sendInput(what, send, answers) {
  try {
    return await send();
  } catch (error) {
    if (error.value?.error !== "unknown error" || error.value.message) throw error;
    reportRetry(`input: ${what}`, "the driver answered an empty unknown error; sending it again");
    const deadline = Date.now() + 10000;
    for (;;) {
      try {
        await answers();
        break;
      } catch (again) {
        if (Date.now() > deadline) throw again;
        await sleep(100);
      }
    }
    return send();
  }
}

const PORT_TAKEN = /Unable to listen for HTTP server/;

async function startOnce(env, log) {
  const port = await freePort();
  const output = openSync(log, "a");
  let driver;
  try {
    driver = spawn(driverBinary, [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", output, output] });
  } finally {
    closeSync(output);
  }
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (driver.exitCode !== null || driver.signalCode !== null) {
      return { driver: null, port, ended: readFileSync(log, "utf8") };
    }
    try {
      if ((await fetch(`${base}/status`, { signal: AbortSignal.timeout(2000) })).ok) return { driver, base };
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await endProcessTree(driver);
      throw new Error(`WebKitWebDriver did not answer on port ${port}; its log: ${log}`);
    }
    await sleep(50);
  }
}

// Starts the driver on a free port. A port found free can be taken by
// another process before the driver binds it; the start is then repeated on
// a new port.
export async function startWebDriver({ env = process.env } = {}) {
  const log = logPath("webdriver");
  for (let attempt = 1; ; attempt += 1) {
    const started = await startOnce(env, log);
    if (started.driver) return { ...started, log, stop: () => endProcessTree(started.driver) };
    if (attempt === 3 || !PORT_TAKEN.test(started.ended)) {
      throw new Error(`WebKitWebDriver ended at its start: ${started.ended.trim()}`);
    }
    reportRetry("WebKitWebDriver start", `port ${started.port} was taken before the driver bound it`);
  }
}
