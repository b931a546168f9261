// The metrics panel and the operations view end to end: the real program
// against a loopback sshd whose test user finds scripts standing in for
// systemctl, journalctl and docker first on its PATH (ps, kill, /proc and df
// are the real ones), driven as a new user would drive it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, hostname, tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startSession, waitFor } from "../harness/driver.mjs";
import { startKeyring, startSshd, testUser } from "../harness/session_fixtures.mjs";

const installed = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
const user = testUser();
const skip = !user ? "needs root for the SSH test account"
  : !["/usr/sbin/sshd", "ssh-keygen", "gnome-keyring-daemon", "dbus-send"].every(installed)
    ? "needs sshd, ssh-keygen, gnome-keyring-daemon and dbus-send (scripts/setup)" : false;

const TOOLS = {
  systemctl: `case "$1" in
  list-units)
    printf 'nginx.service loaded active running A high performance web server\\r\\n'
    printf 'backup.service loaded failed failed Nightly <b>backup</b>\\n'
    printf 'cron.service loaded inactive dead\\n' ;;
esac`,
  journalctl: `printf 'Dec 31 10:00:00 host nginx[1]: started\\r\\nDec 31 10:00:01 host nginx[1]: <script>x</script>\\n'`,
  docker: `case "$1" in
  ps)
    printf '3f2a9c1b\\tweb\\tnginx:1.25\\tUp 3 hours (healthy)\\trunning\\t0.0.0.0:8080->80/tcp, :::8080->80/tcp\\r\\n'
    printf '9c1b0000\\tdb\\tpostgres:16\\tExited (0) 2 days ago\\texited\\n' ;;
  stats) printf '3f2a9c1b\\t1.25%%\\t12.5MiB / 1.9GiB\\n' ;;
  logs) printf 'container line 1\\n' ;;
esac`,
};

let keyring;
let sshd;
let session;
let tools;

function writeTools() {
  tools = mkdtempSync(join(tmpdir(), "velkanter-e2e-ops-"));
  chmodSync(tools, 0o755);
  mkdirSync(join(tools, "bin"), { mode: 0o755 });
  mkdirSync(join(tools, "log"), { mode: 0o777 });
  chmodSync(join(tools, "log"), 0o777);
  for (const [name, body] of Object.entries(TOOLS)) {
    const path = join(tools, "bin", name);
    writeFileSync(path, `#!/bin/sh\nprintf '%s\\n' "$(basename "$0") $*" >> ${tools}/log/calls\n${body}\n`);
    chmodSync(path, 0o755);
  }
}
const calls = () => {
  try {
    return readFileSync(join(tools, "log", "calls"), "utf8").trim().split("\n");
  } catch {
    return [];
  }
};

before(async () => {
  if (skip) return;
  writeTools();
  keyring = await startKeyring();
  sshd = await startSshd(user, [`Match User ${user.name}`, `  SetEnv PATH=${join(tools, "bin")}:/usr/bin:/bin`]);
  session = await startSession();
});

after(async () => {
  if (session) await session.close();
  if (sshd) await sshd.stop();
  if (keyring) await keyring.stop();
  if (tools) rmSync(tools, { recursive: true, force: true });
});

const run = (script, ...args) => session.execute(script, args);
const text = (selector) => run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector);
const texts = (selector) => run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector);
const count = (selector) => run("return document.querySelectorAll(arguments[0]).length;", selector);
const click = (selector) => session.clickOn(selector);
// Rows are drawn again after every fetch; a press on one of their buttons
// goes to the button the selector finds at that moment.
const press = (selector) => run("document.querySelector(arguments[0]).click(); return true;", selector);
const type = (selector, keys) => session.sendKeys(selector, keys);

async function snap(name) {
  const dir = process.env.VELKANTER_SCREENSHOT_DIR;
  if (!dir) return;
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

// Answers the page's confirmation boxes with yes, and keeps their texts.
const acceptConfirmations = () => run(`window.__asked = [];
  window.confirm = (message) => { window.__asked.push(message); return true; }; return true;`);
const asked = () => run("return window.__asked || [];");

async function connectedTab() {
  const saved = await session.invoke("save_connection", { draft: {
    name: "ops-e2e", host: "127.0.0.1", port: sshd.port, username: user.name, auth: "password", private_key_path: null,
  }, password: user.password });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await session.reload();
  await waitFor(async () => (await text("#connection-list .connection-card strong")) === "ops-e2e", "the saved card");
  await click("#connection-list .connection-card .connection-open");
  await waitFor(async () => (await text("#host-fingerprint"))?.startsWith("SHA256:"), "the server's fingerprint");
  await sleep(400); // the dialog's fade-in
  await click("#accept-save");
  await waitFor(async () => (await text("#session-status-badge")) === "已连接", "the connected tab");
  await session.recordToasts();
}

// A few seconds of work on every core, so that a low CPU threshold is met.
function busyCores(seconds) {
  return cpus().map(() => spawn("timeout", [String(seconds), "sh", "-c", "while :; do :; done"], { stdio: "ignore" }));
}

test("the metrics panel fills with this machine's figures and its sparkline moves", { skip }, async () => {
  await connectedTab();
  await waitFor(async () => (await text("#metrics-content .host-summary strong")) === hostname(), "the host name", 20000);
  const cards = await texts("#metrics-content .metric-card-head span");
  assert.deepEqual(cards, ["CPU", "内存", "交换", "根目录 /"]);
  assert.match(await text("#metrics-content .metric-card-head strong"), /^(\d+\.\d%|采样中)$/);
  assert.match(await text("#metrics-content .host-summary small"), /^Linux /);
  assert.equal(await count("#metrics-content .load-chip"), 3);
  assert.ok((await count("#metrics-content .mount-row")) >= 1);
  assert.ok((await count("#metrics-content .process-row")) >= 1);
  assert.match(await text("#metrics-content .net-tile.rx strong"), /\/s$/);
  const points = () => run(`const line = document.querySelector('#metrics-content .metric-sparkline polyline');
    return line ? line.getAttribute('points').trim().split(/\\s+/).filter(Boolean).length : 0;`);
  const first = await points();
  await waitFor(async () => (await points()) >= first + 2, "two more points of the sparkline", 20000);
  assert.match(await text("#metrics-foot"), /^2 秒采样/);
  await snap("ops-metrics-panel");
});

test("a low CPU alert rule fires its toast and its log entry", { skip }, async () => {
  await click('[data-session-mode="ops"]');
  await waitFor(async () => (await count("#ops-trends-panel .ops-chart-card")) === 4, "the four trend charts");
  // only the new rule counts
  for (const id of await run("return [...document.querySelectorAll('[data-rule-enabled]')].map((e) => e.getAttribute('data-rule-enabled'));")) {
    await run(`const box = document.querySelector('[data-rule-enabled="${id}"]'); box.checked = false;
      box.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
  }
  // The default rules may have fired already on a busy machine.
  await click("#clear-alert-logs-btn");
  await waitFor(async () => (await count("#ops-trends-panel .alert-log-row")) === 0, "an empty alert log");
  // Added and lowered in one turn of the page, so that no sample meets the
  // new rule at its default threshold first.
  await run(`document.getElementById('add-alert-rule-btn').click();
    const input = document.querySelector('#alert-rules-list .alert-rule-row:last-child [data-rule-threshold]');
    input.value = "10";
    input.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
  assert.equal(await count("#alert-rules-list .alert-rule-row"), 4);
  const workers = busyCores(12);
  try {
    await waitFor(async () => (await count("#ops-trends-panel .alert-log-row")) >= 1, "an alert log entry", 25000);
  } finally {
    for (const worker of workers) worker.kill();
  }
  assert.match(await text("#ops-trends-panel .alert-log-row"), /^CPUops-e2e 达到 \d+\.\d%（阈值 10%）/);
  assert.match(await text("#toast"), /^告警：ops-e2e CPU 达到 \d+\.\d%（阈值 10%）$/);
  const saved = await waitFor(() => {
    const workbench = JSON.parse(readFileSync(join(session.dirs.data, "workbench.json"), "utf8"));
    const rules = workbench.settings.alert_rules;
    return rules.length === 4 && rules[3].threshold === 10 ? rules : false;
  }, "the saved rule");
  assert.equal(saved[3].metric, "cpu");
  await snap("ops-trends-alerts");
});

test("processes: sort, search and kill a sleep", { skip }, async () => {
  // The shell works a moment before it becomes the sleep, so the sleep
  // ranks among the busiest processes the list shows.
  const sleeper = spawnSync("su", ["-s", "/bin/sh", user.name, "-c",
    "nohup sh -c 'i=0; while [ $i -lt 400000 ]; do i=$((i+1)); done; exec sleep 600' >/dev/null 2>&1 & echo $!"],
  { encoding: "utf8" });
  const pid = Number(sleeper.stdout.trim());
  assert.ok(pid > 1, sleeper.stderr);
  await waitFor(() => readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "sleep", "the sleep");
  await click('[data-ops-tab="processes"]');
  await waitFor(async () => (await count("#ops-proc-list .ops-table-row")) > 1, "the process rows");
  await run(`const select = document.getElementById('ops-proc-sort'); select.value = 'pid';
    select.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
  const pids = (await texts("#ops-proc-list .ops-table-row > span:first-child")).map(Number);
  assert.deepEqual(pids, [...pids].sort((a, b) => a - b));
  await type("#ops-proc-search", "sleep 600");
  await waitFor(async () => (await texts("#ops-proc-list .ops-table-row > span:first-child")).includes(String(pid)), "the sleep's row");
  await snap("ops-processes");
  await acceptConfirmations();
  await press(`#ops-proc-list [data-proc-term="${pid}"]`);
  await session.toastShown(`已向进程 ${pid} 发送结束信号`);
  assert.match((await asked())[0], new RegExp(`^危险操作确认：确定要优雅结束 \\(SIGTERM -15\\) 进程 PID ${pid}？\\n命令：sleep 600$`));
  await waitFor(() => {
    try {
      return readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
    } catch {
      return true;
    }
  }, "the sleep to end");
});

test("services and containers from the server's tools; a confirmed restart; their logs", { skip }, async () => {
  await click('[data-ops-tab="services"]');
  await waitFor(async () => (await count("#ops-svc-list .ops-table-row")) === 3, "the three services");
  assert.deepEqual(await texts("#ops-svc-list .state-pill"), ["active/running", "failed/failed", "inactive/dead"]);
  assert.equal(await text("#ops-svc-list .ops-table-row:nth-child(2) .ops-cmd-cell"), "Nightly <b>backup</b>");
  assert.equal(await count("#ops-svc-list b"), 0, "a description is text, never markup");
  await snap("ops-services");
  await acceptConfirmations();
  await press('#ops-svc-list [data-svc-act="restart"][data-unit="nginx.service"]');
  await session.toastShown("服务 nginx.service 已执行 restart");
  assert.deepEqual(await asked(), ["确定要对服务 nginx.service 执行 restart？"]);
  await press('#ops-svc-list [data-svc-logs="nginx.service"]');
  await waitFor(() => run("return document.getElementById('ops-log-dialog').open"), "the log dialog");
  assert.equal(await text("#ops-log-title"), "服务日志 · nginx.service");
  assert.equal(await text("#ops-log-content"),
    "Dec 31 10:00:00 host nginx[1]: started\r\nDec 31 10:00:01 host nginx[1]: <script>x</script>\n");
  await snap("ops-service-log");
  await run("document.getElementById('ops-log-dialog').close(); return true;");

  await click('[data-ops-tab="docker"]');
  await waitFor(async () => (await count("#ops-docker-list .ops-table-row")) === 2, "the two containers");
  assert.equal(await text("#ops-docker-summary"), "运行 1 / 共 2");
  assert.deepEqual(await texts("#ops-docker-list .ops-table-row:first-child .docker-port-chip"),
    ["0.0.0.0:8080 → 80/tcp", ":::8080 → 80/tcp"]);
  assert.equal(await text("#ops-docker-list .docker-health-tag"), "healthy");
  assert.equal(await text("#ops-docker-list .docker-cpu-pill"), "CPU 1.25%");
  await snap("ops-containers");
  assert.ok(calls().includes("systemctl restart nginx.service"), calls().join("\n"));
  assert.ok(calls().includes("journalctl -u nginx.service -n 150 --no-pager"), calls().join("\n"));
});
