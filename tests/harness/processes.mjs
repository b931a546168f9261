// Processes below a process, read from /proc, and ending them for good.
// A process is named by its id and its start time, so that an id the kernel
// has handed to a new process in the meantime is never signalled.

import { readdirSync, readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

// pid, parent pid, state and start time of one process, or null once it is gone.
function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The name in parentheses may itself hold spaces and parentheses.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { pid, parent: Number(fields[1]), state: fields[0], start: fields[19] };
  } catch {
    return null;
  }
}

// Every process below `pid`, children before their own children.
export function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = statOf(Number(name));
    if (!stat) continue;
    if (!children.has(stat.parent)) children.set(stat.parent, []);
    children.get(stat.parent).push(stat);
  }
  const found = [];
  const walk = (parent) => {
    for (const child of children.get(parent) || []) {
      found.push({ pid: child.pid, start: child.start });
      walk(child.pid);
    }
  };
  walk(pid);
  return found;
}

// A zombie has ended; only its parent's wait is missing.
export function running(process) {
  const stat = statOf(process.pid);
  return !!stat && stat.start === process.start && stat.state !== "Z";
}

function signal(processes, name) {
  for (const process of processes) {
    if (!running(process)) continue;
    try {
      globalThis.process.kill(process.pid, name);
    } catch {
      // ended between the look and the signal
    }
  }
}

async function waitUntilEnded(processes, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (processes.some(running)) {
    if (Date.now() > deadline) return false;
    await sleep(20);
  }
  return true;
}

// Asks the processes to end, then forces those that did not within
// `graceMs`, and returns once none of them runs any more. Returns the ids of
// the ones that had to be forced.
export async function endProcesses(processes, { graceMs = 3000 } = {}) {
  signal(processes, "SIGTERM");
  if (await waitUntilEnded(processes, graceMs)) return [];
  const forced = processes.filter(running).map((process) => process.pid);
  signal(processes, "SIGKILL");
  if (!(await waitUntilEnded(processes, 10000))) {
    throw new Error(`processes ${processes.filter(running).map((p) => p.pid).join(", ")} did not end`);
  }
  return forced;
}

// Ends a child process of ours and everything that runs below it, and waits
// until all of them are gone and the child is reaped. The descendants are
// listed before anything is signalled: once the child has ended, its orphans
// belong to another parent and no walk from it finds them.
export async function endProcessTree(child, { graceMs = 3000 } = {}) {
  // A child already reaped may have passed its id on.
  const reaped = child.exitCode !== null || child.signalCode !== null;
  const self = reaped || child.pid === undefined ? null : statOf(child.pid);
  const exited = reaped ? Promise.resolve() : new Promise((resolve) => child.once("exit", resolve));
  const tree = self ? [{ pid: self.pid, start: self.start }, ...descendants(self.pid)] : [];
  const forced = await endProcesses(tree, { graceMs });
  await exited;
  return forced;
}
