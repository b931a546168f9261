// The looks that carry meaning, in a real web view: what shows under the
// pointer and what without it, long unbroken texts inside their boxes, the
// colour of a failed transfer's bar, the page's own thin scroll bars, the
// height of the log box, and the forward form's placeholders beside the
// spin buttons.

import assert from "node:assert/strict";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { pageHelpers, profile } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const { openPage, snap } = pageHelpers(suite);

const meta = (favorite) => ({ group: "", tags: [], favorite, sort_order: 0, connect_timeout_secs: null, auto_reconnect: null });

// The shown action buttons of each card, by profile id.
const SHOWN_ACTIONS = `
  const out = {};
  for (const card of document.querySelectorAll('#connection-list .connection-card')) {
    out[card.dataset.profile] = [...card.querySelectorAll('.connection-card-actions button')]
      .filter((button) => getComputedStyle(button).display !== 'none')
      .map((button) => button.classList.contains('fav-connection') ? 'fav' : 'other');
  }
  return out;`;

test("a card's actions show only under the pointer; a favourite keeps its star at all times", async () => {
  await openPage({ answers: {
    list_connections: [profile, { ...profile, id: "p2", name: "db", updated_at: 50 }],
    load_workbench_state: { schema_version: 1, connection_meta: { p1: meta(true), p2: meta(false) }, history: [], snippets: [], settings: {} },
  } });
  await browser.pointAt("#welcome h1");
  assert.deepEqual(await browser.run(SHOWN_ACTIONS), { p1: ["fav"], p2: [] });
  await browser.pointAt('[data-profile="p2"] .connection-open');
  const shown = await browser.run(SHOWN_ACTIONS);
  assert.deepEqual(shown.p1, ["fav"]);
  assert.ok(shown.p2.length >= 3 && shown.p2.includes("fav"), JSON.stringify(shown));
});

// Long unbroken texts in the boxes that show outside texts: each box stays
// inside its dialog, and the dialog does not widen or scroll sideways.
test("long paths, fingerprints and commands wrap inside their boxes", async () => {
  await openPage();
  const long = `/srv/${"a".repeat(40)}/${"b".repeat(60)}/${"c".repeat(80)}.tar.gz`;
  const cases = [
    ["connect-dialog", "#host-fingerprint", `SHA256:${"Q".repeat(240)}`],
    ["connect-dialog", "#connect-target", `root@${"h".repeat(200)}.example.com:22`],
    ["confirm-delete-dialog", "#delete-target-path", long],
    ["chmod-dialog", "#chmod-target-path", long],
    ["ops-log-dialog", "#ops-log-content", "x".repeat(3000)],
  ];
  for (const [dialog, box, value] of cases) {
    const facts = await browser.run(`
      const dialog = document.getElementById(arguments[0]);
      const box = document.querySelector(arguments[1]);
      box.textContent = arguments[2];
      dialog.showModal();
      const outer = dialog.getBoundingClientRect();
      const inner = box.getBoundingClientRect();
      const facts = { width: Math.round(outer.width), sideways: dialog.scrollWidth - dialog.clientWidth,
        inside: inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5,
        spills: box.scrollWidth - box.clientWidth };
      dialog.close();
      return facts;`, dialog, box, value);
    assert.ok(facts.inside && facts.sideways <= 0 && facts.spills <= 1 && facts.width <= 920,
      `${box} in ${dialog}: ${JSON.stringify(facts)}`);
  }
});

test("a failed transfer's progress bar is in the danger colour, a running one in the accent colour", async () => {
  await openPage();
  const record = (id, status) => ({
    id, session_id: "sess-1", direction: "upload", local_path: `/home/me/${id}.bin`, remote_path: `/srv/${id}.bin`,
    file_name: `${id}.bin`, total_bytes: 2048, transferred_bytes: 1024, speed_bps: 0, eta_seconds: null, status,
    error: status === "failed" ? "权限不足" : null, checksum_verified: null, checksum_detail: null, conflict_policy: "overwrite",
  });
  await browser.run("window.__fakeShell.emit('transfer-event', arguments[0]); window.__fakeShell.emit('transfer-event', arguments[1])",
    record("bad", "failed"), record("run", "running"));
  await browser.run("document.getElementById('transfer-status-pill').click()");
  await waitUntil(() => browser.run("return document.querySelectorAll('#transfer-list .transfer-row').length === 2"), "both rows");
  const colours = await browser.run(`
    const probe = (token) => { const p = document.createElement('span'); p.style.color = 'var(' + token + ')';
      document.body.append(p); const colour = getComputedStyle(p).color; p.remove(); return colour; };
    const bar = (id) => getComputedStyle(document.querySelector('[data-transfer-id="' + id + '"] .transfer-progress-track > *')).backgroundColor;
    return { failed: bar('bad'), running: bar('run'), danger: probe('--danger'), accent: probe('--accent') };`);
  assert.equal(colours.failed, colours.danger, JSON.stringify(colours));
  assert.equal(colours.running, colours.accent, JSON.stringify(colours));
});

// The engine's own overlay bars take no room (and repaint their scroller on
// every frame); the page's bars are 6 px wide beside the content.
test("a scroller that overflows shows the page's 6 px scroll bar beside its content", async () => {
  const many = Array.from({ length: 40 }, (_, i) => ({ ...profile, id: `p${i}`, name: `host-${i}`, updated_at: i }));
  await openPage({ answers: { list_connections: many } });
  await waitUntil(() => browser.run("return document.querySelectorAll('#connection-list .connection-card').length === 40"), "the cards");
  const bar = await browser.run(`
    const list = document.getElementById('connection-list');
    const style = getComputedStyle(list);
    return { overflows: list.scrollHeight > list.clientHeight,
      width: list.offsetWidth - list.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth) };`);
  assert.deepEqual(bar, { overflows: true, width: 6 });
});

// The log box is as high as its lines, and at most 46 % of the window,
// scrolling inside itself beyond that.
test("the log dialog's box fits a short log and stops at 46 % of the window for a long one", async () => {
  await openPage({}, 1400, 900);
  const cases = [[3, "fits"], [400, "capped"]];
  for (const [lines, expected] of cases) {
    const box = await browser.run(`
      const dialog = document.getElementById('ops-log-dialog');
      const box = document.getElementById('ops-log-content');
      box.textContent = Array.from({ length: arguments[0] }, (_, i) => 'line ' + i).join('\\n');
      dialog.showModal();
      const style = getComputedStyle(box);
      const lineHeight = parseFloat(style.lineHeight) || 1.2 * parseFloat(style.fontSize);
      const facts = { height: box.getBoundingClientRect().height, window: innerHeight, lineHeight,
        scrolls: box.scrollHeight > box.clientHeight };
      dialog.close();
      return facts;`, lines);
    const share = box.height / box.window;
    if (expected === "fits") {
      assert.ok(!box.scrolls && box.height < (lines + 3) * box.lineHeight + 30, `${lines} lines: ${JSON.stringify(box)}`);
    } else {
      assert.ok(box.scrolls && share <= 0.46 + 0.5 / box.window && share > 0.45, `${lines} lines: ${JSON.stringify(box)}`);
    }
  }
});

// A field's placeholder font as the style sheet sets it (the engine's
// computed style has none for the placeholder), and the room for text
// beside the spin buttons, which a long value's overflow shows.
const PLACEHOLDER_FIT = `
  const field = document.getElementById(arguments[0]);
  let family = getComputedStyle(field).fontFamily;
  const walk = (rules) => {
    for (const rule of rules) {
      if (rule.cssRules) walk(rule.cssRules);
      if (!rule.selectorText || !rule.style || !rule.style.fontFamily) continue;
      for (const part of rule.selectorText.split(",").map((s) => s.trim())) {
        if (part.endsWith("::placeholder") && field.matches(part.slice(0, -"::placeholder".length))) family = rule.style.fontFamily;
      }
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules);
  const probe = document.createElement("span");
  probe.style.fontFamily = family;
  field.parentElement.append(probe);
  const font = getComputedStyle(field).fontSize + " " + getComputedStyle(probe).fontFamily;
  probe.remove();
  const canvas = document.createElement("canvas").getContext("2d");
  const width = (text, how) => { canvas.font = how; return canvas.measureText(text).width; };
  const kept = field.value;
  const long = "1".repeat(40);
  field.value = long;
  const room = field.clientWidth - field.scrollWidth + width(long, getComputedStyle(field).font);
  field.value = kept;
  return { placeholder: field.placeholder, font, text: width(field.placeholder, font), room };`;

test("at 1024 px every placeholder of the forward form fits beside its field's spin buttons", async () => {
  for (const language of ["en", "zh-CN"]) {
    await openPage({ answers: { load_workbench_state: { schema_version: 1, connection_meta: {}, history: [], snippets: [],
      settings: { language } } } }, 1024, 700);
    await browser.run(`document.getElementById('welcome').classList.add('hidden');
      for (const id of ['session-view', 'ops-view', 'ops-forwards-panel']) document.getElementById(id).classList.remove('hidden');
      document.getElementById('ops-trends-panel').classList.add('hidden');`);
    for (const id of ["fwd-bind-host", "fwd-bind-port", "fwd-target-host", "fwd-target-port"]) {
      const fit = await browser.run(PLACEHOLDER_FIT, id);
      assert.ok(fit.placeholder && fit.text <= fit.room, `${language} #${id}: ${JSON.stringify(fit)}`);
    }
    await snap(`forwards-form-1024-${language}`);
  }
});
