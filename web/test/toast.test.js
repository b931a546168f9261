import { test } from "node:test";
import assert from "node:assert/strict";

// A clock of our own for the toast's hide timer.
let now = 0;
const timers = new Map();
let nextId = 1;
globalThis.setTimeout = (callback, ms) => { const id = nextId++; timers.set(id, { at: now + ms, callback }); return id; };
globalThis.clearTimeout = (id) => { timers.delete(id); };
function advance(ms) {
  const end = now + ms;
  for (const [id, timer] of [...timers.entries()].sort((a, b) => a[1].at - b[1].at)) {
    if (timer.at > end) break;
    timers.delete(id);
    now = timer.at;
    timer.callback();
  }
  now = end;
}

const { showToast, setGlobalStatus } = await import("../src/ui/toast.js");

function fakeDocument() {
  const make = () => {
    const classes = new Set();
    return {
      textContent: "",
      classList: {
        add: (name) => classes.add(name),
        remove: (name) => classes.delete(name),
        toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)),
        contains: (name) => classes.has(name),
      },
    };
  };
  const elements = { toast: make(), "global-status": make() };
  return { getElementById: (id) => elements[id] || null, elements };
}

test("an error toast followed by a plain one: the plain one shows 3500 ms from its own start, without the error style", () => {
  const doc = fakeDocument();
  const toast = doc.elements.toast;
  showToast("本地文件错误：<b>denied</b>", true, doc);
  assert.equal(toast.textContent, "本地文件错误：<b>denied</b>");
  assert.ok(toast.classList.contains("error") && toast.classList.contains("visible"));
  advance(1000);
  showToast("已复制路径：/srv", false, doc);
  assert.equal(toast.classList.contains("error"), false);
  advance(3499);
  assert.ok(toast.classList.contains("visible"));
  advance(1);
  assert.equal(toast.classList.contains("visible"), false);
});

test("ten toasts within a second leave the last text for its full time", () => {
  const doc = fakeDocument();
  const toast = doc.elements.toast;
  for (let i = 0; i < 10; i += 1) {
    showToast(`toast ${i}`, i === 9, doc);
    advance(100);
  }
  assert.equal(toast.textContent, "toast 9");
  assert.equal(timers.size, 1);
  advance(6500 - 100 - 1);
  assert.ok(toast.classList.contains("visible"));
  advance(1);
  assert.equal(toast.classList.contains("visible"), false);
});

test("the status line takes plain text", () => {
  const doc = fakeDocument();
  setGlobalStatus("<i>x</i>", doc);
  assert.equal(doc.elements["global-status"].textContent, "<i>x</i>");
});
