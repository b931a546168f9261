// The operations view's rules without a page: alert evaluation and the
// rule editor's clamps, and the filtering, sorting and reading of the
// process, service and container lists.

export const ALERT_LOG_LIMIT = 100;

export function alertValue(rule, metrics) {
  switch (rule.metric) {
    case "cpu": return metrics.cpu_percent === null || metrics.cpu_percent === undefined ? 0 : metrics.cpu_percent;
    case "memory": return metrics.memory_percent;
    case "swap": return metrics.swap_percent;
    default: return metrics.disk_percent;
  }
}

// The rules that fire for one sample of one session, in rule order; the
// cooldowns are updated for them.
export function firingRules(rules, metrics, sessionId, cooldowns, nowSecs) {
  const fired = [];
  for (const rule of rules) {
    if (!rule.enabled) continue;
    const value = Number(alertValue(rule, metrics)) || 0;
    if (value < Number(rule.threshold)) continue;
    const key = `${sessionId}:${rule.id}`;
    const last = cooldowns.get(key) || 0;
    if (nowSecs - last < Number(rule.cooldown_secs)) continue;
    cooldowns.set(key, nowSecs);
    fired.push({ rule, value });
  }
  return fired;
}

export function pushAlertLog(logs, entry) {
  logs.unshift(entry);
  if (logs.length > ALERT_LOG_LIMIT) logs.length = ALERT_LOG_LIMIT;
  return logs;
}

function clampedNumber(text, fallback, min, max) {
  const value = Number(text);
  const chosen = text === "" || !Number.isFinite(value) || value === 0 ? fallback : value;
  return Math.min(max, Math.max(min, chosen));
}
export const ruleThreshold = (text) => clampedNumber(String(text ?? "").trim(), 85, 10, 99);
export const ruleCooldown = (text) => clampedNumber(String(text ?? "").trim(), 60, 5, 3600);

const contains = (haystack, query) => haystack.toLowerCase().includes(query);
const normalised = (query) => String(query ?? "").trim().toLowerCase();

export function visibleProcesses(processes, query, sort) {
  const q = normalised(query);
  const kept = processes.filter((p) => q === "" || contains(`${p.pid} ${p.user} ${p.command}`, q));
  const by = {
    mem: (a, b) => b.memory_bytes - a.memory_bytes,
    pid: (a, b) => a.pid - b.pid,
  }[sort] || ((a, b) => (Number(b.cpu_percent) || 0) - (Number(a.cpu_percent) || 0));
  // Array.prototype.sort is stable: ties keep the order received.
  return kept.sort(by);
}

export function visibleServices(services, query, filter) {
  const q = normalised(query);
  return services.filter((s) => (filter === "all" || s.active === filter)
    && (q === "" || contains(`${s.unit} ${s.description}`, q)));
}

export const isRunning = (container) => String(container.state).toLowerCase() === "running";

export function visibleContainers(containers, query, filter) {
  const q = normalised(query);
  return containers.filter((c) => {
    if (filter === "running" && !isRunning(c)) return false;
    if (filter === "stopped" && isRunning(c)) return false;
    return q === "" || contains(`${c.name} ${c.image} ${c.id}`, q);
  });
}

export function parseContainerStatus(text) {
  let s = String(text ?? "").trim();
  let health = "";
  const healthMatch = s.match(/\((healthy|unhealthy|health: starting)\)$/i);
  if (healthMatch) {
    health = healthMatch[1];
    s = s.slice(0, healthMatch.index).trim();
  }
  const exited = s.match(/^(Exited\s+\(\d+\))\s+(.+)$/i);
  if (exited) return { main: exited[1], detail: exited[2], health };
  return { main: s === "" ? "—" : s, detail: "", health };
}

// The chips of a ports text: the first three, and how many more there are.
export function containerPorts(text) {
  const parts = String(text ?? "").trim().split(",").map((p) => p.trim()).filter((p) => p !== "");
  return { chips: parts.slice(0, 3).map((p) => p.replaceAll("->", " → ")), more: Math.max(0, parts.length - 3) };
}
