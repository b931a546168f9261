import { test } from "node:test";
import assert from "node:assert/strict";
import {
  authFieldsFor, buildDraft, buildMeta, firstInvalidField, parseTags, storedTimeout, tagsText,
  timeoutFieldText, valuesForProfile,
} from "../src/views/connections/connection-form-rules.js";

const valid = {
  name: "web", group: "", host: "10.0.0.5", port: "22", username: "root", timeout: "", tags: "",
  auth: "password", password: "pw", private_key_path: "", private_key_passphrase: "",
};

test("tags split at both commas, trimmed, empties dropped; editing round-trips", () => {
  assert.deepEqual(parseTags("web,nginx，华东, ,  ,"), ["web", "nginx", "华东"]);
  assert.deepEqual(parseTags(""), []);
  assert.deepEqual(parseTags(" a , b "), ["a", "b"]);
  const tags = ["web", "nginx", "华东"];
  assert.equal(tagsText(tags), "web, nginx, 华东");
  assert.deepEqual(parseTags(tagsText(tags)), tags);
});

test("the stored time limit and how the field shows it", () => {
  const cases = [["", null], ["0", null], ["2", null], ["3", 3], ["15", 15], ["120", 120], ["500", 120], ["abc", null], ["-5", null]];
  for (const [field, stored] of cases) assert.equal(storedTimeout(field), stored, field);
  assert.equal(timeoutFieldText(null), "");
  assert.equal(timeoutFieldText(0), "");
  assert.equal(timeoutFieldText(30), "30");
});

test("constraints stop a submit at the first offending field", () => {
  const cases = [
    [{}, {}, null],
    [{ name: "" }, {}, "name"],
    [{ name: "   " }, {}, null],                                 // blanks: the native side refuses them
    [{ host: " " }, {}, null],
    [{ username: "\t" }, {}, null],
    [{ name: "x".repeat(60) }, {}, null],
    [{ name: "x".repeat(61) }, {}, "name"],
    [{ group: "g".repeat(30) }, {}, null],
    [{ group: "g".repeat(31) }, {}, "group"],
    [{ host: "" }, {}, "host"],
    [{ port: "" }, {}, "port"],
    [{ port: "0" }, {}, "port"],
    [{ port: "1" }, {}, null],
    [{ port: "65535" }, {}, null],
    [{ port: "65536" }, {}, "port"],
    [{ port: "22.5" }, {}, "port"],
    [{ port: "22" }, { badInput: ["port"] }, "port"],
    [{ username: "" }, {}, "username"],
    [{ timeout: "2" }, {}, "timeout"],
    [{ timeout: "3" }, {}, null],
    [{ timeout: "120" }, {}, null],
    [{ timeout: "121" }, {}, "timeout"],
    [{ timeout: "7.5" }, {}, "timeout"],
    [{ timeout: "" }, { badInput: ["timeout"] }, "timeout"],
    [{ password: "" }, {}, "password"],                           // creating a password profile
    [{ password: "" }, { editing: true }, null],                  // editing keeps the saved one
    [{ password: "", auth: "private_key" }, {}, null],            // a key's passphrase is optional
    [{ name: "", host: "" }, {}, "name"],                         // the form's order decides
  ];
  for (const [change, options, expected] of cases) {
    assert.equal(firstInvalidField({ ...valid, ...change }, options), expected, JSON.stringify([change, options]));
  }
});

test("the authentication fields follow the kind and the mode", () => {
  assert.deepEqual(authFieldsFor("password", false), { passwordHidden: false, keyHidden: true, passwordRequired: true });
  assert.deepEqual(authFieldsFor("password", true), { passwordHidden: false, keyHidden: true, passwordRequired: false });
  assert.deepEqual(authFieldsFor("private_key", false), { passwordHidden: true, keyHidden: false, passwordRequired: false });
});

test("the draft sends only the chosen kind's secret; the metadata keeps the sort order", () => {
  const key = buildDraft({ ...valid, auth: "private_key", password: "typed earlier", private_key_path: "/k/id", private_key_passphrase: "" });
  assert.deepEqual(key, {
    draft: { name: "web", host: "10.0.0.5", port: 22, username: "root", auth: "private_key", private_key_path: "/k/id" },
    secret: null,
  });
  assert.equal(buildDraft({ ...valid, auth: "private_key", private_key_passphrase: "pp" }).secret, "pp");
  const password = buildDraft({ ...valid, private_key_passphrase: "ignored" });
  assert.equal(password.secret, "pw");
  assert.equal(password.draft.private_key_path, null);
  assert.equal(buildDraft({ ...valid, password: "" }).secret, null);

  const meta = buildMeta({ ...valid, group: "  prod ", tags: "a，b", timeout: "500", favorite: true, auto_reconnect: false },
    { sort_order: 7 });
  assert.deepEqual(meta, { group: "prod", tags: ["a", "b"], favorite: true, sort_order: 7, connect_timeout_secs: 120, auto_reconnect: false });
  assert.equal(buildMeta({ ...valid }, undefined).sort_order, 0);
  assert.equal(buildMeta({ ...valid, timeout: "" }, {}).connect_timeout_secs, null);
});

test("editing fills the form from the profile and its metadata", () => {
  const values = valuesForProfile(
    { id: "p", name: "n", host: "h", port: 2222, username: "u", auth: "private_key", private_key_path: null },
    { group: "g", tags: ["x", "y"], favorite: true, connect_timeout_secs: 0, auto_reconnect: null });
  assert.deepEqual(values, {
    name: "n", host: "h", port: "2222", username: "u", auth: "private_key", private_key_path: "", group: "g",
    tags: "x, y", timeout: "", favorite: true, auto_reconnect: true,
  });
  assert.equal(valuesForProfile({ auth: "password" }, { auto_reconnect: false, tags: [] }).auto_reconnect, false);
});
