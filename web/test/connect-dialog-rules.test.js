import { test } from "node:test";
import assert from "node:assert/strict";
import { connectArguments, hostKeyCase, secretLabels } from "../src/views/connections/connect-dialog-rules.js";

test("the three cases of a discovered key", () => {
  assert.deepEqual(hostKeyCase({ code: "host_key_known", changed: false }), {
    known: true, title: "host.verifiedTitle", notice: "host.verifiedNotice", acceptOnce: "host.connect", saveDisabled: true,
  });
  assert.deepEqual(hostKeyCase({ code: "host_key_confirmation", changed: false, previous_fingerprint: null }), {
    known: false, title: "host.title", notice: "host.unknownNotice", acceptOnce: "host.acceptOnce", saveDisabled: false,
  });
  const changed = hostKeyCase({ code: "host_key_confirmation", changed: true, previous_fingerprint: "SHA256:old" });
  assert.equal(changed.title, "host.changedTitle");
  assert.deepEqual(changed.noticeParams, { fp: "SHA256:old" });
  assert.deepEqual(hostKeyCase({ code: "host_key_confirmation", changed: true, previous_fingerprint: null }).noticeParams, { fp: "" });
});

test("secret labels and connect arguments", () => {
  assert.equal(secretLabels("private_key").label, "host.keyPassphrase");
  assert.equal(secretLabels("password").remember, "host.rememberPwd");
  const discovered = { profile: { id: "p1" }, key: { host_key: "ssh-ed25519 AAAA" } };
  assert.deepEqual(connectArguments(discovered, true, "", true),
    { profileId: "p1", hostKey: "ssh-ed25519 AAAA", remember: true, password: null, savePassword: true });
  assert.equal(connectArguments(discovered, false, "secret", false).password, "secret");
});
