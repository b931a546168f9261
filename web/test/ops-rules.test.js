import { test } from "node:test";
import assert from "node:assert/strict";
import {
  containerPorts, firingRules, parseContainerStatus, pushAlertLog, ruleCooldown, ruleThreshold,
  visibleContainers, visibleProcesses, visibleServices,
} from "../src/views/ops/ops-rules.js";

const rule = (id, metric, threshold, cooldown = 60, enabled = true) =>
  ({ id, metric, threshold, cooldown_secs: cooldown, enabled });

test("a rule fires at its threshold, then again only after its cooldown, per session", () => {
  const rules = [rule("c", "cpu", 90), rule("m", "memory", 50), rule("off", "disk", 1, 5, false)];
  const cooldowns = new Map();
  const sample = { cpu_percent: 90, memory_percent: 49.9, disk_percent: 99, swap_percent: 0 };
  assert.deepEqual(firingRules(rules, sample, "s1", cooldowns, 1000).map((f) => f.rule.id), ["c"]);
  assert.deepEqual(firingRules(rules, sample, "s1", cooldowns, 1059), []);
  assert.deepEqual(firingRules(rules, sample, "s2", cooldowns, 1059).map((f) => f.rule.id), ["c"]);
  assert.deepEqual(firingRules(rules, sample, "s1", cooldowns, 1060).map((f) => f.rule.id), ["c"]);
  assert.deepEqual(firingRules(rules, { ...sample, cpu_percent: 89.9 }, "s3", cooldowns, 1), []);
  // a null CPU figure counts as 0; an unknown metric reads the root disk
  assert.deepEqual(firingRules([rule("c", "cpu", 10)], { cpu_percent: null }, "s4", cooldowns, 10000), []);
  assert.equal(firingRules([rule("x", "net", 50)], { disk_percent: 60 }, "s5", cooldowns, 10000)[0].value, 60);
});

test("the alert log keeps the newest 100", () => {
  const logs = [];
  for (let i = 0; i < 120; i += 1) pushAlertLog(logs, { id: String(i) });
  assert.equal(logs.length, 100);
  assert.equal(logs[0].id, "119");
});

test("rule fields are clamped, and empty or zero take the defaults", () => {
  assert.equal(ruleThreshold("5"), 10);
  assert.equal(ruleThreshold("0"), 85);
  assert.equal(ruleThreshold(""), 85);
  assert.equal(ruleThreshold("abc"), 85);
  assert.equal(ruleThreshold("120"), 99);
  assert.equal(ruleCooldown("5000"), 3600);
  assert.equal(ruleCooldown(""), 60);
  assert.equal(ruleCooldown("2"), 5);
});

test("processes: search over pid, user and command; numeric sorts; stable ties", () => {
  const processes = [
    { pid: 10, user: "root", cpu_percent: 1, memory_bytes: 5, command: "a" },
    { pid: 2, user: "bob", cpu_percent: 3, memory_bytes: 9, command: "/root/x" },
    { pid: 142, user: "eve", cpu_percent: 1, memory_bytes: 1, command: "b" },
    { pid: 7, user: "al", cpu_percent: 0, memory_bytes: 0, command: "run 42" },
  ];
  assert.deepEqual(visibleProcesses(processes, " ROOT ", "cpu").map((p) => p.pid), [2, 10]);
  assert.deepEqual(visibleProcesses(processes, "42", "cpu").map((p) => p.pid), [142, 7]);
  assert.deepEqual(visibleProcesses(processes, "", "pid").map((p) => p.pid), [2, 7, 10, 142]);
  assert.deepEqual(visibleProcesses(processes, "", "mem").map((p) => p.pid), [2, 10, 142, 7]);
  assert.deepEqual(visibleProcesses(processes, "", "cpu").map((p) => p.pid), [2, 10, 142, 7]);
});

test("services by state and search; activating shows only under all", () => {
  const services = [
    { unit: "a.service", active: "active", description: "Alpha" },
    { unit: "b.service", active: "activating", description: "" },
    { unit: "c.service", active: "failed", description: "Broken alpha" },
  ];
  assert.deepEqual(visibleServices(services, "", "all").length, 3);
  for (const filter of ["active", "failed", "inactive"]) {
    assert.ok(!visibleServices(services, "", filter).some((s) => s.unit === "b.service"));
  }
  assert.deepEqual(visibleServices(services, "alpha", "failed").map((s) => s.unit), ["c.service"]);
});

test("containers: state filters, status reading and port chips", () => {
  const containers = [
    { id: "1", name: "web", image: "nginx", state: "running" },
    { id: "2", name: "db", image: "pg", state: "exited" },
  ];
  assert.deepEqual(visibleContainers(containers, "", "running").map((c) => c.id), ["1"]);
  assert.deepEqual(visibleContainers(containers, "", "stopped").map((c) => c.id), ["2"]);
  assert.deepEqual(visibleContainers(containers, "NGINX", "all").map((c) => c.id), ["1"]);
  assert.deepEqual(parseContainerStatus("Exited (137) 5 minutes ago"),
    { main: "Exited (137)", detail: "5 minutes ago", health: "" });
  assert.deepEqual(parseContainerStatus("Up 2 hours (health: starting)"),
    { main: "Up 2 hours", detail: "", health: "health: starting" });
  assert.deepEqual(parseContainerStatus("Up 3 hours (healthy)"), { main: "Up 3 hours", detail: "", health: "healthy" });
  assert.deepEqual(parseContainerStatus(""), { main: "—", detail: "", health: "" });
  assert.deepEqual(containerPorts("0.0.0.0:8080->80/tcp, b, c, d, e"),
    { chips: ["0.0.0.0:8080 → 80/tcp", "b", "c"], more: 2 });
  assert.deepEqual(containerPorts("  "), { chips: [], more: 0 });
});
