// The forwards view's rules, free of the document: the draft the form sends,
// and the texts of a listed forward.

const DEFAULT_HOST = "127.0.0.1";

function portNumber(text) {
  const value = Number(text);
  return text === "" || !Number.isFinite(value) ? null : value;
}

// Hosts go as typed (the native side trims them), empty ones as 127.0.0.1;
// the target fields are read even when a dynamic forward disables them.
export function forwardDraft({ kind, bindHost, bindPort, targetHost, targetPort }) {
  return {
    kind,
    bind_host: bindHost === "" ? DEFAULT_HOST : bindHost,
    bind_port: Number(bindPort),
    target_host: targetHost === "" ? DEFAULT_HOST : targetHost,
    target_port: portNumber(String(targetPort ?? "")) ?? 0,
  };
}

export function forwardKindKey(kind) {
  if (kind === "local") return "ops.fwdLabelLocal";
  if (kind === "remote") return "ops.fwdLabelRemote";
  return "ops.fwdLabelDynamic";
}

export function forwardRouteText(rule, translate) {
  const bind = `${rule.bind_host}:${rule.bind_port}`;
  if (rule.kind === "dynamic") return `${bind} ${translate("ops.fwdSocksProxy")}`;
  return `${bind} → ${rule.target_host}:${rule.target_port}`;
}

export function forwardTrafficText(rule, translate, formatSize) {
  return `${translate("ops.fwdConns", { count: rule.active_connections })} · ↑${formatSize(rule.bytes_sent)} ↓${
    formatSize(rule.bytes_received)}`;
}
