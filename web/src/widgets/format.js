// Sizes, uptimes, dates and clock times as the page shows them.

import { currentLanguage, translate } from "../i18n/index.js";

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

export function formatSize(bytes) {
  const n = Number(bytes);
  if (n < KIB) return `${n} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

export function formatUptime(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  if (days > 0) return translate("metrics.uptimeDays", { days, hours });
  const mins = Math.floor((s % 3600) / 60);
  return translate("metrics.uptimeHours", { hours, mins });
}

export function formatDateTime(unixSeconds) {
  return new Date(Number(unixSeconds) * 1000).toLocaleString(currentLanguage(), {
    month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit",
    hourCycle: "h23",
  });
}

export function formatClock(date = new Date()) {
  return date.toLocaleTimeString(currentLanguage(), {
    hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23",
  });
}
