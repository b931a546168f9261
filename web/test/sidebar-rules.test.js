import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chipAction, connectTimeoutFor, filterConnections, localShellPrivilege, nextPrivilege,
  privilegeToggleView, promptAfterSavedConnect, resolveGroupFilter,
} from "../src/views/connections/sidebar-rules.js";

const profiles = [
  { id: "a", name: "Web-01", host: "10.0.0.5", username: "root" },
  { id: "b", name: "db", host: "db.example.com", username: "postgres" },
  { id: "c", name: "cache", host: "redis.local", username: "ops" },
];
const meta = {
  a: { group: " prod ", tags: ["nginx", "edge", "华东"], favorite: true },
  b: { group: "prod", tags: [], favorite: false },
  c: { group: "", tags: ["Redis"], favorite: false },
};
const metaOf = (id) => meta[id] || { group: "", tags: [], favorite: false };
const ids = (filter, groupFilter = "all") => filterConnections(profiles, { filter, groupFilter }, metaOf).map((p) => p.id);

test("search and group filter", () => {
  const cases = [
    ["", "all", ["a", "b", "c"]],
    ["   ", "all", ["a", "b", "c"]],                 // only spaces match everything
    ["web-01 10.0", "all", ["a"]],                 // spans name and host through the joining space
    ["DB.EXAMPLE", "all", ["b"]],                  // letter case ignored
    ["POSTGRES", "all", ["b"]],
    ["redis", "all", ["c"]],                       // host and tag both lower-cased
    ["华东", "all", ["a"]],                          // the third tag is searched though only two are shown
    ["prod", "all", ["a", "b"]],                   // the group is searched
    ["", "favorites", ["a"]],
    ["db", "favorites", []],
    ["", "group:prod", ["a", "b"]],                // the group is compared trimmed
    ["", "group:none", []],
    ["  cache  ", "all", ["c"]],                   // the query is trimmed
  ];
  for (const [filter, group, expected] of cases) {
    assert.deepEqual(ids(filter, group), expected, `${JSON.stringify(filter)} in ${group}`);
  }
});

test("a group filter whose group vanished falls back to all", () => {
  assert.equal(resolveGroupFilter("group:prod", ["prod", "dev"]), "group:prod");
  assert.equal(resolveGroupFilter("group:prod", ["dev"]), "all");
  assert.equal(resolveGroupFilter("favorites", []), "favorites");
  assert.equal(resolveGroupFilter("all", []), "all");
  assert.equal(resolveGroupFilter("nonsense", ["nonsense"]), "all");
});

test("the local privilege: read rule, cycle, toggle states and chip actions", () => {
  for (const [stored, read] of [["standard", "standard"], ["admin", "admin"], ["ask", "ask"], ["", "ask"], [undefined, "ask"], ["Admin", "ask"]]) {
    assert.equal(localShellPrivilege({ local_shell_privilege: stored }), read, String(stored));
  }
  assert.deepEqual(["ask", "standard", "admin"].map(nextPrivilege), ["standard", "admin", "ask"]);
  const views = [
    [{ isElevated: true, canDeelevate: true, privilege: "ask" }, ["active", "is-admin"], "sidebar.privAppAdmin", "sidebar.localAdminSwitchTitle"],
    [{ isElevated: true, canDeelevate: false, privilege: "standard" }, ["active", "is-admin"], "sidebar.privSystemAdmin", "sidebar.localSystemAdminTitle"],
    [{ isElevated: false, canDeelevate: false, privilege: "ask" }, ["is-ask"], "sidebar.privAsk", "sidebar.privCycleTitle"],
    [{ isElevated: false, canDeelevate: true, privilege: "standard" }, ["is-standard"], "sidebar.privStandard", "sidebar.privCycleTitle"],
    [{ isElevated: false, canDeelevate: false, privilege: "admin" }, ["active", "is-admin"], "sidebar.privAdmin", "sidebar.privCycleTitle"],
  ];
  for (const [input, classes, label, title] of views) {
    assert.deepEqual(privilegeToggleView(input), { classes, label, title }, JSON.stringify(input));
  }
  // an elevated application launches elevated without asking, whatever the setting
  assert.deepEqual(chipAction({ isElevated: true, privilege: "ask" }), { launch: "admin" });
  assert.deepEqual(chipAction({ isElevated: false, privilege: "ask" }), { ask: true });
  assert.deepEqual(chipAction({ isElevated: false, privilege: "standard" }), { launch: "standard" });
});

test("the connect time limit: the connection's own value first, else the setting", () => {
  const settings = { connect_timeout_secs: 15 };
  for (const [own, expected] of [[null, 15], [undefined, 15], [30, 30], [3, 3], [120, 120]]) {
    assert.equal(connectTimeoutFor({ connect_timeout_secs: own }, settings), expected, String(own));
  }
});

test("which failed saved connects hand a prompt text to the connect dialog", () => {
  const cases = [
    ["password", "首次连接需要确认服务器身份", null],
    ["password", "此连接尚未保存登录密码，请输入密码后继续", "此连接尚未保存登录密码，请输入密码后继续"],
    ["password", "认证失败", "用户名或密码不正确，请重新输入"],
    ["password", "SSH 错误：连接超时（15 秒），请检查主机或网络", null],
    ["private_key", "此私钥已加密，请输入私钥口令后继续", "此私钥已加密，请输入私钥口令后继续"],
    ["private_key", "私钥口令不正确，请重新输入", "私钥口令不正确，请重新输入"],
    ["private_key", "SSH 错误：私钥读取失败：No such file", null],
    ["private_key", "用户名或密码不正确，请重新输入", null],
  ];
  for (const [auth, error, prompt] of cases) {
    assert.equal(promptAfterSavedConnect(auth, error), prompt, `${auth}: ${error}`);
  }
});
