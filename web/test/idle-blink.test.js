import { test } from "node:test";
import assert from "node:assert/strict";
import { BLINK_IDLE_MS, IdleBlinkAddon } from "../src/terminal/idle-blink.js";

// A clock whose timers run only when the test moves it on.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    now: () => now,
    set(callback, ms) { const id = next++; timers.set(id, { at: now + ms, callback }); return id; },
    clear(id) { timers.delete(id); },
    pending: () => timers.size,
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...timers].filter(([, timer]) => timer.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].callback();
      }
      now = until;
    },
  };
}

// The parts of the terminal the add-on uses: its options, its data and
// write-parsed events, and its input element's focus.
function fakeTerminal() {
  const listeners = { data: new Set(), parsed: new Set(), focus: new Set() };
  const event = (set) => (listener) => {
    set.add(listener);
    return { dispose: () => set.delete(listener) };
  };
  return {
    options: { cursorBlink: true },
    onData: event(listeners.data),
    onWriteParsed: event(listeners.parsed),
    textarea: {
      addEventListener: (name, listener) => listeners[name].add(listener),
      removeEventListener: (name, listener) => listeners[name].delete(listener),
    },
    fire: (name) => { for (const listener of [...listeners[name]]) listener(); },
    listenerCount: () => listeners.data.size + listeners.parsed.size + listeners.focus.size,
  };
}

test("the cursor stops blinking after a stretch without use, and any use starts it again", () => {
  // Each case: the uses as [ms after the start, event], the time looked at,
  // and whether the cursor blinks then.
  const cases = [
    [[], BLINK_IDLE_MS - 1, true],
    [[], BLINK_IDLE_MS, false],
    [[[BLINK_IDLE_MS - 1000, "data"]], BLINK_IDLE_MS + 500, true],
    [[[BLINK_IDLE_MS - 1000, "data"]], 2 * BLINK_IDLE_MS - 1000, false],
    [[[BLINK_IDLE_MS + 5000, "parsed"]], BLINK_IDLE_MS + 5001, true],
    [[[BLINK_IDLE_MS + 5000, "focus"]], BLINK_IDLE_MS + 5001, true],
    [[[BLINK_IDLE_MS + 5000, "focus"]], 2 * BLINK_IDLE_MS + 5000, false],
    [[[3000, "parsed"], [6000, "data"], [9000, "parsed"]], 9000 + BLINK_IDLE_MS - 1, true],
  ];
  for (const [uses, at, blinks] of cases) {
    const clock = fakeClock();
    const terminal = fakeTerminal();
    new IdleBlinkAddon(clock).activate(terminal);
    let elapsed = 0;
    for (const [when, name] of uses) {
      clock.advance(when - elapsed);
      elapsed = when;
      terminal.fire(name);
    }
    clock.advance(at - elapsed);
    assert.equal(terminal.options.cursorBlink, blinks, JSON.stringify({ uses, at }));
  }
});

test("a burst of output keeps one timer, and the add-on lets go of everything when disposed", () => {
  const clock = fakeClock();
  const terminal = fakeTerminal();
  const addon = new IdleBlinkAddon(clock);
  addon.activate(terminal);
  for (let i = 0; i < 1000; i += 1) terminal.fire("parsed");
  assert.equal(clock.pending(), 1);
  addon.dispose();
  assert.equal(clock.pending(), 0);
  assert.equal(terminal.listenerCount(), 0);
  clock.advance(2 * BLINK_IDLE_MS);
  assert.equal(terminal.options.cursorBlink, true);
});
