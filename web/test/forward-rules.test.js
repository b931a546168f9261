import { test } from "node:test";
import assert from "node:assert/strict";
import { forwardDraft, forwardKindKey, forwardRouteText, forwardTrafficText } from "../src/views/ops/forward-rules.js";
import { setLanguage, translate } from "../src/i18n/index.js";
import { formatSize } from "../src/widgets/format.js";

test("the draft: empty hosts become 127.0.0.1, a missing target port 0, texts go untrimmed", () => {
  assert.deepEqual(forwardDraft({ kind: "dynamic", bindHost: "127.0.0.1", bindPort: "1080", targetHost: "127.0.0.1", targetPort: "" }),
    { kind: "dynamic", bind_host: "127.0.0.1", bind_port: 1080, target_host: "127.0.0.1", target_port: 0 });
  assert.deepEqual(forwardDraft({ kind: "local", bindHost: "", bindPort: "8080", targetHost: "", targetPort: "80" }),
    { kind: "local", bind_host: "127.0.0.1", bind_port: 8080, target_host: "127.0.0.1", target_port: 80 });
  assert.deepEqual(forwardDraft({ kind: "remote", bindHost: " 0.0.0.0 ", bindPort: "9000", targetHost: "web ", targetPort: "x" }),
    { kind: "remote", bind_host: " 0.0.0.0 ", bind_port: 9000, target_host: "web ", target_port: 0 });
});

test("route, kind and traffic texts in both languages", () => {
  const rule = {
    kind: "local", bind_host: "127.0.0.1", bind_port: 8080, target_host: "10.0.0.2", target_port: 80,
    active_connections: 3, bytes_sent: 1536, bytes_received: 2 * 1024 * 1024,
  };
  assert.equal(forwardKindKey("local"), "ops.fwdLabelLocal");
  assert.equal(forwardKindKey("remote"), "ops.fwdLabelRemote");
  assert.equal(forwardKindKey("dynamic"), "ops.fwdLabelDynamic");
  assert.equal(forwardKindKey("other"), "ops.fwdLabelDynamic");
  setLanguage("zh-CN");
  assert.equal(forwardRouteText(rule, translate), "127.0.0.1:8080 → 10.0.0.2:80");
  assert.equal(forwardRouteText({ ...rule, kind: "dynamic", bind_port: 1080 }, translate), "127.0.0.1:1080 (SOCKS5 代理)");
  assert.equal(forwardTrafficText(rule, translate, formatSize), "连接 3 · ↑1.5 KB ↓2.0 MB");
  setLanguage("en");
  assert.equal(forwardTrafficText(rule, translate, formatSize), "3 conns · ↑1.5 KB ↓2.0 MB");
  assert.equal(forwardRouteText({ ...rule, kind: "dynamic" }, translate), "127.0.0.1:8080 (SOCKS5 Proxy)");
  setLanguage("zh-CN");
});
