import { test } from "node:test";
import assert from "node:assert/strict";
import { sortConnectionList, groupNames, sessionStatusOf } from "../src/widgets/connections.js";

const profiles = [
  { id: "a", name: "web", updated_at: 30 },
  { id: "b", name: "Alpha", updated_at: 10 },
  { id: "c", name: "db" },
  { id: "d", name: "web", updated_at: 20 },
];
const meta = { a: { group: "prod", favorite: false }, b: { group: "", favorite: true }, c: { group: "zzz0", favorite: false }, d: { group: " dev ", favorite: true } };
const metaOf = (id) => meta[id] || { group: "", favorite: false };
const ids = (list) => list.map((p) => p.id);

test("sort orders, ties keep the given order, the input is not changed", () => {
  assert.deepEqual(ids(sortConnectionList(profiles, "favorite", metaOf)), ["b", "d", "c", "a"]);
  assert.deepEqual(ids(sortConnectionList(profiles, "name", metaOf)), ["b", "c", "a", "d"]);
  assert.deepEqual(ids(sortConnectionList(profiles, "anything", metaOf)), ["b", "c", "a", "d"]);
  assert.deepEqual(ids(sortConnectionList(profiles, "recent", metaOf)), ["a", "d", "b", "c"]);
  // no group counts as "zzz": after "prod", before "zzz0"
  assert.deepEqual(ids(sortConnectionList(profiles, "group", metaOf)), ["d", "a", "b", "c"]);
  assert.deepEqual(ids(profiles), ["a", "b", "c", "d"]);
});

test("group names are trimmed, distinct, without empties, sorted", () => {
  assert.deepEqual(groupNames(profiles, metaOf), ["dev", "prod", "zzz0"]);
});

test("live status skips closed tabs and reports the first open one", () => {
  const sessions = new Map([
    ["s1", { profile: { id: "a" }, status: "closed" }],
    ["s2", { profile: { id: "a" }, status: "authenticating" }],
    ["s3", { profile: { id: "a" }, status: "connected" }],
  ]);
  assert.equal(sessionStatusOf(sessions, "a"), "authenticating");
  assert.equal(sessionStatusOf(sessions, "b"), undefined);
});
