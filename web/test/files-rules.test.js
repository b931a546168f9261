import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chmodFieldText, chmodModeAfterBoxes, contextMenuItems, contextMenuPosition, dropPoint, joinRemotePath,
  lineEndingOf, parentRemotePath, parseOctalField, withLineEnding,
} from "../src/views/files-rules.js";

test("remote paths: joining and going up", () => {
  assert.equal(joinRemotePath("/", "logs"), "/logs");
  assert.equal(joinRemotePath("/var/", "logs"), "/var/logs");
  assert.equal(joinRemotePath("/a", "c.txt"), "/a/c.txt");
  assert.equal(joinRemotePath("", "x"), "/x");
  for (const [from, to] of [["/", "/"], ["/etc/", "/"], ["/etc", "/"], ["/a/b/", "/a"], ["/a/b", "/a"]]) {
    assert.equal(parentRemotePath(from), to, from);
  }
});

test("the permission field keeps special bits it was shown", () => {
  assert.equal(chmodFieldText(0o40755), "755");
  assert.equal(chmodFieldText(0o644), "644");
  assert.equal(chmodFieldText(0o1777), "1777");
  assert.equal(chmodFieldText(0o4755), "4755");
  assert.equal(parseOctalField(chmodFieldText(0o1777)), 0o1777);
  assert.equal(chmodModeAfterBoxes("1777", 0o755), 0o1755);
  assert.equal(chmodModeAfterBoxes("644", 0o600), 0o600);
  assert.equal(parseOctalField(" 755 "), 0o755);
  for (const bad of ["", "75", "8888", "12345", "7a5"]) assert.equal(parseOctalField(bad), null, bad);
});

test("menu items by place, and the menu kept inside the window", () => {
  assert.deepEqual(contextMenuItems({ isDir: true }).map((item) => item.action),
    ["open", "download-dir", "rename", "chmod", "copy-path", "delete"]);
  assert.deepEqual(contextMenuItems({ isDir: false }).map((item) => item.action),
    ["view", "edit", "download", "rename", "chmod", "copy-path", "delete"]);
  assert.deepEqual(contextMenuItems(null).map((item) => item.action),
    ["new-file", "new-dir", "upload", "upload-dir", "dual-pane", "refresh"]);
  assert.equal(contextMenuItems({ isDir: false }).at(-1).danger, true);
  assert.deepEqual(contextMenuPosition(1430, 100, 1440, 900), { left: 1236, top: 100 });
  assert.deepEqual(contextMenuPosition(10, 880, 1440, 900), { left: 10, top: 610 });
});

test("uniform CRLF comes back on save; LF and mixed stay as they are", () => {
  assert.equal(lineEndingOf("a\r\nb\r\n"), "crlf");
  assert.equal(lineEndingOf("a\nb\n"), "lf");
  assert.equal(lineEndingOf("a\r\nb\n"), "lf");
  assert.equal(lineEndingOf("one line"), "lf");
  assert.equal(withLineEnding("a\nb\nc", "crlf"), "a\r\nb\r\nc");
  assert.equal(withLineEnding("a\r\nb", "crlf"), "a\r\nb");
  assert.equal(withLineEnding("a\nb", "lf"), "a\nb");
});

test("drop positions become page coordinates", () => {
  assert.deepEqual(dropPoint({ x: 200, y: 100 }, 2), { x: 100, y: 50 });
  assert.deepEqual(dropPoint({ toLogical: (ratio) => ({ x: ratio, y: ratio }) }, 1.5), { x: 1.5, y: 1.5 });
});
