import { test } from "node:test";
import assert from "node:assert/strict";
import {
  PENDING_CHUNK_LIMIT, badgeTextKey, createShownLedger, cycledIndex, decodeBase64, holdPendingOutput,
  isSessionNotFound, lastBytes, localProfile, statusLineKey, tabAddress, takePendingOutput,
} from "../src/views/sessions/session-rules.js";

test("the platform's own base64 decoder is used where there is one", () => {
  const calls = [];
  const platform = { fromBase64: (text) => { calls.push(text); return Uint8Array.from(Buffer.from(text, "base64")); } };
  assert.deepEqual([...decodeBase64("YWJj", platform)], [97, 98, 99]);
  assert.deepEqual(calls, ["YWJj"]);
  assert.deepEqual([...decodeBase64("YWJj", {})], [97, 98, 99]);
});

test("a delivery's last bytes come from the end of its chunks, across chunk borders", () => {
  const chunks = [Uint8Array.of(1, 2, 3), Uint8Array.of(4), Uint8Array.of(5, 6)];
  assert.deepEqual([...lastBytes(chunks, 4)], [3, 4, 5, 6]);
  assert.deepEqual([...lastBytes(chunks, 2)], [5, 6]);
  assert.deepEqual([...lastBytes(chunks, 100)], [1, 2, 3, 4, 5, 6]);
  assert.deepEqual([...lastBytes([], 10)], []);
});

test("shown output is gathered per session and taken once", () => {
  const ledger = createShownLedger();
  ledger.add("s1", 10);
  ledger.add("s2", 3);
  ledger.add("s1", 5);
  assert.equal(ledger.size, 2);
  assert.deepEqual(ledger.take(), [["s1", 15], ["s2", 3]]);
  assert.deepEqual(ledger.take(), []);
});

test("base64 output decodes to the raw bytes, also a character split across chunks", () => {
  const bytes = Buffer.from("héllo 世界", "utf8");
  const first = decodeBase64(bytes.subarray(0, 8).toString("base64"));
  const second = decodeBase64(bytes.subarray(8).toString("base64"));
  assert.deepEqual([...first, ...second], [...bytes]);
  const decoder = new TextDecoder();
  assert.equal(decoder.decode(first, { stream: true }) + decoder.decode(second), "héllo 世界");
  assert.deepEqual([...decodeBase64("")], []);
});

test("output for ids without a tab is held in order up to 512 chunks", () => {
  const pending = new Map();
  for (let index = 0; index < PENDING_CHUNK_LIMIT + 3; index += 1) {
    holdPendingOutput(pending, "s1", Uint8Array.of(index % 256));
  }
  holdPendingOutput(pending, "s2", Uint8Array.of(9));
  const chunks = takePendingOutput(pending, "s1");
  assert.equal(chunks.length, 512);
  assert.deepEqual(chunks.slice(0, 3).map((c) => c[0]), [0, 1, 2]);
  assert.equal(chunks[511][0], 511 % 256);
  assert.equal(pending.has("s1"), false);
  assert.deepEqual(takePendingOutput(pending, "s1"), []);
  assert.equal(takePendingOutput(pending, "s2").length, 1);
});

test("tab cycling wraps at both ends", () => {
  assert.equal(cycledIndex(0, -1, 3), 2);
  assert.equal(cycledIndex(2, 1, 3), 0);
  assert.equal(cycledIndex(1, 1, 3), 2);
});

test("status texts, local profiles and addresses", () => {
  assert.deepEqual(["connected", "closed", "authenticating", "connecting", "odd"].map(badgeTextKey),
    ["common.connected", "common.disconnected", "common.authenticating", "common.connecting", "common.connecting"]);
  assert.deepEqual(["connected", "closed", "connecting", "authenticating"].map(statusLineKey),
    ["common.connected", "common.sessionClosed", "common.connectingProgress", "common.connectingProgress"]);
  const t = (key) => `<${key}>`;
  assert.deepEqual(localProfile("wsl", t), {
    id: "local-profile-wsl", name: "<session.localWsl>", host: "localhost", port: 0, username: "local",
    auth: "password", private_key_path: null,
  });
  assert.equal(tabAddress({ kind: "local", localElevated: true }, t), "<session.localElevatedAddress>");
  assert.equal(tabAddress({ kind: "local", localElevated: false }, t), "<session.localAddress>");
  assert.equal(tabAddress({ kind: "ssh", profile: { username: "u", host: "h", port: 22 } }, t), "u@h:22");
});

test("the native side's unknown-session answer is recognised", () => {
  assert.equal(isSessionNotFound("会话不存在或已关闭"), true);
  assert.equal(isSessionNotFound("SSH 错误：连接已断开，请重新连接"), false);
  assert.equal(isSessionNotFound(new Error("会话不存在或已关闭")), true);
});
