// The large-folder benchmark: the real program lists a remote folder of
// 10,000 entries in its files panel and in the dual-pane view (both sides),
// and the page's own frames are watched from inside it (requestAnimationFrame)
// while it draws. Each figure is the median of the rounds, with a small
// folder's listing beside it as the floor. It also counts the listings that a
// burst of finished uploads into the folder brings. bench/files sets up the
// display, the session bus and the keyring and starts this.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, waitFor } from "../tests/harness/driver.mjs";
import { startSshd, trustedKeyProfile } from "../tests/harness/sshd.mjs";
import { startKeyring } from "../tests/harness/session_fixtures.mjs";
import { median } from "./stats.mjs";

const entries = Number(process.env.BENCH_ENTRIES || 10000);
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const uploads = Number(process.env.BENCH_UPLOADS || 20);
// With BENCH_PLAIN_SCROLLBARS=1 the page's thin scroll bars are put back to
// the web view's own, whose scrollers are not painted again on every frame:
// the figures then show the lists' own cost apart from that one.
const plainScrollbars = process.env.BENCH_PLAIN_SCROLLBARS === "1";
const log = (...parts) => console.error("[bench-files]", ...parts);

// The folders: `big` with its entries (a few folders among them), `small`
// with ten, and the local files that the burst uploads.
function makeWorld() {
  const root = mkdtempSync(join(tmpdir(), "velkanter-bench-files-"));
  const big = join(root, "big");
  const small = join(root, "small");
  const sources = join(root, "sources");
  for (const dir of [big, small, sources]) mkdirSync(dir);
  for (let i = 0; i < entries; i += 1) {
    const name = `entry-${String(i).padStart(5, "0")}`;
    if (i % 500 === 0) mkdirSync(join(big, name));
    else writeFileSync(join(big, `${name}.log`), "x".repeat(i % 97));
  }
  for (let i = 0; i < 10; i += 1) writeFileSync(join(small, `small-${i}.txt`), "small\n");
  for (let i = 0; i < uploads; i += 1) writeFileSync(join(sources, `a-upload-${i}.txt`), `upload ${i}\n`);
  return { root, big, small, sources };
}

// Installed once: every list_directory and list_local_directory answer is
// stamped as it reaches the page, and a frame watcher records the frames'
// times while it runs.
const INSTALL = `
  if (arguments[0]) {
    const style = document.createElement('style');
    style.textContent = '* { scrollbar-width: auto !important; scrollbar-color: auto !important; }';
    document.head.append(style);
  }
  window.__bench = { answers: [], listings: 0, frames: null };
  for (const name of ['list_directory', 'list_local_directory']) {
    window.__velkanterTest.setCommandOverride(name, (args) => {
      if (name === 'list_directory') {
        window.__bench.listings += 1;
        window.__bench.sessionId = args.sessionId;
      }
      return window.__velkanter.invoke(name, args).then((value) => {
        window.__bench.answers.push({ name, path: args.path, at: performance.now() });
        return value;
      });
    });
  }
  window.__bench.watch = () => {
    const frames = [];
    window.__bench.frames = frames;
    const step = (at) => {
      if (window.__bench.frames !== frames) return;
      frames.push(at);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  };
  window.__bench.stop = () => { const frames = window.__bench.frames; window.__bench.frames = null; return frames; };
  window.__bench.maxGap = (frames, from, to) => {
    let gap = 0;
    let last = from;
    for (const at of frames) {
      if (at < from) continue;
      if (at > to) { gap = Math.max(gap, at - last); last = at; break; }
      gap = Math.max(gap, at - last);
      last = at;
    }
    return gap;
  };
  return true;`;

// Runs `script` (the body of an async function of `args`) in the page and
// polls for its answer, since a busy page may hold one long script call past
// the driver client's time limit.
async function inPage(session, what, script, args) {
  await session.execute(`window.__benchResult = null;
    (async (args) => { ${script} })(arguments[0]).then((value) => { window.__benchResult = { ok: true, value }; },
      (error) => { window.__benchResult = { ok: false, error: String(error) }; });
    return true;`, [args]);
  for (;;) {
    await sleep(250);
    const result = await session.execute("return window.__benchResult;");
    if (result && result.ok) return result.value;
    if (result) throw new Error(`${what}: ${result.error}`);
  }
}

// One measured step inside the page: `start` (statements) begins it,
// `ready` (an expression) says when its rows are in the document. Answers
// the time from the last listing answer of `answerName` to the frame after
// the one that first showed the rows, and the largest gap between frames
// from the start until a second after that.
const measureScript = (start, ready) => `
  const [answerName, settleMs] = args;
  const bench = window.__bench;
  const ready = () => (${ready});
  const answersBefore = bench.answers.length;
  bench.watch();
  await new Promise((resolve) => setTimeout(resolve, 300));
  const started = performance.now();
  ${start}
  const seen = await new Promise((resolve, reject) => {
    const deadline = started + 60000;
    const look = (at) => {
      if (ready()) { requestAnimationFrame((next) => resolve(next)); return; }
      if (at > deadline) { reject(new Error('the rows never showed')); return; }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  await new Promise((resolve) => setTimeout(resolve, settleMs));
  const frames = bench.stop();
  const answers = bench.answers.slice(answersBefore).filter((a) => a.name === answerName);
  if (answers.length === 0) throw new Error('no answer of ' + answerName);
  const answered = answers[answers.length - 1].at;
  return { shownMs: seen - answered, gapMs: bench.maxGap(frames, started, seen + settleMs),
    idleGapMs: bench.maxGap(frames, frames[0], started) };`;

async function measure(session, start, ready, answerName, settleMs = 1000) {
  return inPage(session, "measure", measureScript(start, ready), [answerName, settleMs]);
}

const listInPanel = (path) => `const input = document.getElementById('remote-path'); input.value = ${JSON.stringify(path)};
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`;
// The panel shows the folder: its path in the field, its first row drawn and
// the list as tall as all of its rows.
const panelShows = (path, count) => `(() => {
  const list = document.querySelector('.file-container:not(.hidden) .file-list');
  const row = list && list.querySelector('.file-row');
  return document.getElementById('remote-path').value === ${JSON.stringify(path)} && !!row
    && row.dataset.path.startsWith(${JSON.stringify(`${path}/`)}) && list.scrollHeight >= ${count} * 30;
})()`;
// Enter in one of the dual view's path fields lists both sides, the other
// one at its old path: the local side goes first and is waited for, the
// remote one is measured.
const enterDualPath = (side, path) => `const field = document.getElementById('dual-${side}-path'); field.value = ${JSON.stringify(path)};
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`;
const dualSideShows = (side, path, count) => `(() => {
  const list = document.getElementById('dual-${side}-list');
  const row = list.querySelector('.dual-row');
  return !!row && row.getAttribute('data-${side}-path').startsWith(${JSON.stringify(`${path}/`)})
    && list.scrollHeight >= ${count} * 28;
})()`;

async function listInDual(session, path, count) {
  await inPage(session, "the local side", `${enterDualPath("local", path)}
    while (!(${dualSideShows("local", path, count)})) await new Promise((resolve) => setTimeout(resolve, 20));`, []);
  return measure(session, enterDualPath("remote", path), dualShows(path, count), "list_directory");
}

const dualShows = (path, count) => `${dualSideShows("local", path, count)} && ${dualSideShows("remote", path, count)}`;

// Scrolling the panel's list from top to bottom in 40 steps, one a frame:
// the largest frame gap, and whether the last row shows at the end.
const SCROLL = `
  const [selector, lastPath, attribute] = args;
  const list = document.querySelector(selector);
  window.__bench.watch();
  const started = performance.now();
  for (let step = 1; step <= 40; step += 1) {
    list.scrollTop = (list.scrollHeight - list.clientHeight) * step / 40;
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const frames = window.__bench.stop();
  const box = list.getBoundingClientRect();
  const last = [...list.querySelectorAll('[' + attribute + ']')].find((row) => row.getAttribute(attribute) === lastPath);
  const shown = !!last && last.getBoundingClientRect().bottom <= box.bottom + 1 && last.getBoundingClientRect().top >= box.top;
  return { gapMs: window.__bench.maxGap(frames, started, performance.now()), lastShown: shown };`;

async function scrollThrough(session, selector, lastPath, attribute) {
  return inPage(session, "scroll", SCROLL, [selector, lastPath, attribute]);
}

// A burst of finished uploads into the big folder: how many listings follow
// and the largest frame gap until they have ended.
const BURST = `
  const [sessionId, sources, folder, count] = args;
  const bench = window.__bench;
  const before = bench.listings;
  bench.watch();
  const started = performance.now();
  const ids = [];
  for (let i = 0; i < count; i += 1) {
    const item = await window.__velkanter.invoke('enqueue_transfer', { sessionId, direction: 'upload',
      localPath: sources + '/a-upload-' + i + '.txt', remotePath: folder + '/a-upload-' + i + '.txt', conflictPolicy: 'overwrite' });
    ids.push(item.id);
  }
  const done = () => window.__velkanter.invoke('list_transfers', {}).then((items) =>
    ids.every((id) => items.some((item) => item.id === id && item.status === 'completed')));
  while (!(await done())) await new Promise((resolve) => setTimeout(resolve, 100));
  // the listings that the last completions bring have started and ended:
  // twenty looks in a row, a tenth of a second apart, see no new one (a
  // page that is busy drawing takes its looks late, not all at once)
  let quiet = 0;
  let seen = bench.answers.length + bench.listings;
  while (quiet < 20) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = bench.answers.length + bench.listings;
    quiet = now === seen ? quiet + 1 : 0;
    seen = now;
  }
  const frames = bench.stop();
  return { listings: bench.listings - before, gapMs: bench.maxGap(frames, started, performance.now()) };`;

async function main() {
  const world = makeWorld();
  const keyring = await startKeyring();
  const sshd = await startSshd();
  const session = await startSession();
  try {
    const profile = await trustedKeyProfile(session, sshd, "bench");
    await session.execute(`document.querySelector('[data-profile="${profile.id}"] .connection-open').click(); return true`);
    await waitFor(() => session.execute("return document.getElementById('session-status-badge').textContent === '已连接'"), "the connected tab", 30000);
    await waitFor(() => session.execute("return document.getElementById('remote-path').value !== ''"), "the first listing", 30000);
    await session.execute(INSTALL, [plainScrollbars]);

    const panel = { big: [], small: [] };
    for (let round = 0; round < rounds; round += 1) {
      panel.small.push(await measure(session, listInPanel(world.small), panelShows(world.small, 10), "list_directory"));
      panel.big.push(await measure(session, listInPanel(world.big), panelShows(world.big, entries), "list_directory"));
    }
    log("panel big", JSON.stringify(panel.big));
    log("panel small", JSON.stringify(panel.small));
    const lastName = `${world.big}/entry-${String(entries - 1).padStart(5, "0")}.log`;
    const panelScroll = await scrollThrough(session, ".file-container:not(.hidden) .file-list", lastName, "data-path");
    log("panel scroll", JSON.stringify(panelScroll));

    const sessionId = await session.execute("return window.__bench.sessionId");
    const burst = await inPage(session, "burst", BURST, [sessionId, world.sources, world.big, uploads]);
    log("burst", JSON.stringify(burst));

    await session.execute("document.querySelector('[data-session-mode=\"dual\"]').click(); return true");
    await waitFor(() => session.execute("return !document.getElementById('dual-files-view').classList.contains('hidden')"), "the dual view");
    await waitFor(() => session.execute("return !!document.querySelector('#dual-remote-list .dual-row')"), "the first dual listing", 120000);
    const dual = { big: [], small: [] };
    for (let round = 0; round < rounds; round += 1) {
      dual.small.push(await listInDual(session, world.small, 10));
      dual.big.push(await listInDual(session, world.big, entries));
    }
    log("dual big", JSON.stringify(dual.big));
    log("dual small", JSON.stringify(dual.small));
    const dualScroll = await scrollThrough(session, "#dual-remote-list", lastName, "data-remote-path");
    log("dual scroll", JSON.stringify(dualScroll));

    const row = (label, samples) => {
      const shown = median(samples.map((s) => s.shownMs));
      const gap = median(samples.map((s) => s.gapMs));
      const worst = Math.max(...samples.map((s) => s.gapMs));
      const idle = median(samples.map((s) => s.idleGapMs));
      return `${label.padEnd(34)} ${shown.toFixed(0).padStart(8)} ${gap.toFixed(0).padStart(8)} ${worst.toFixed(0).padStart(8)} ${idle.toFixed(0).padStart(8)}`;
    };
    console.log(`large folder (${entries} entries), ${rounds} rounds${plainScrollbars ? ", plain scroll bars" : ""}    shown ms  gap ms  worst gap  idle gap`);
    console.log(row(`files panel, ${entries} entries`, panel.big));
    console.log(row("files panel, 10 entries", panel.small));
    console.log(row(`dual pane, ${entries} entries each side`, dual.big));
    console.log(row("dual pane, 10 entries each side", dual.small));
    console.log(`${"files panel, scroll to the end".padEnd(34)} ${"".padStart(8)} ${panelScroll.gapMs.toFixed(0).padStart(8)}    last row shown: ${panelScroll.lastShown}`);
    console.log(`${"dual pane, scroll to the end".padEnd(34)} ${"".padStart(8)} ${dualScroll.gapMs.toFixed(0).padStart(8)}    last row shown: ${dualScroll.lastShown}`);
    console.log(`${`${uploads} finished uploads into it`.padEnd(34)} listings: ${burst.listings}, largest frame gap ${burst.gapMs.toFixed(0)} ms`);
    console.log("(shown: from the listing's answer to the frame after the rows; wanted <= 500 ms, gaps <= 100 ms)");
  } finally {
    await session.close();
    await sshd.close();
    await keyring.stop();
    rmSync(world.root, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
