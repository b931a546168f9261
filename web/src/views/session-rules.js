// The session tabs' rules without the document: output held for ids without
// a tab, base64 decoding, tab order arithmetic and the texts of a status.

export const PENDING_CHUNK_LIMIT = 512;

export function decodeBase64(text) {
  const binary = globalThis.atob(String(text ?? ""));
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

// Output for a session whose tab is not made yet, kept in arrival order; a
// session whose tab never opens cannot hold more than the limit.
export function holdPendingOutput(pending, sessionId, bytes) {
  let chunks = pending.get(sessionId);
  if (!chunks) {
    chunks = [];
    pending.set(sessionId, chunks);
  }
  if (chunks.length >= PENDING_CHUNK_LIMIT) return false;
  chunks.push(bytes);
  return true;
}

export function takePendingOutput(pending, sessionId) {
  const chunks = pending.get(sessionId) || [];
  pending.delete(sessionId);
  return chunks;
}

export function cycledIndex(activeIndex, step, count) {
  return (activeIndex + step + count) % count;
}

export const LOCAL_SHELL_NAME_KEYS = {
  power_shell: "session.localPwsh",
  cmd: "session.localCmd",
  wsl: "session.localWsl",
};

export function localProfile(kind, translate) {
  return {
    id: `local-profile-${kind}`,
    name: translate(LOCAL_SHELL_NAME_KEYS[kind] || LOCAL_SHELL_NAME_KEYS.power_shell),
    host: "localhost",
    port: 0,
    username: "local",
    auth: "password",
    private_key_path: null,
  };
}

export function badgeTextKey(status) {
  if (status === "connected") return "common.connected";
  if (status === "closed") return "common.disconnected";
  if (status === "authenticating") return "common.authenticating";
  return "common.connecting";
}

export function statusLineKey(status) {
  if (status === "connected") return "common.connected";
  if (status === "closed") return "common.sessionClosed";
  return "common.connectingProgress";
}

export function tabAddress(tab, translate) {
  if (tab.kind === "local") {
    return translate(tab.localElevated ? "session.localElevatedAddress" : "session.localAddress");
  }
  const profile = tab.profile;
  return `${profile.username}@${profile.host}:${profile.port}`;
}

// The native side's text for an id it no longer knows.
export const SESSION_NOT_FOUND_TEXT = "会话不存在或已关闭";

export function isSessionNotFound(error) {
  const text = typeof error === "string" ? error : String(error && error.message ? error.message : error);
  return text.includes(SESSION_NOT_FOUND_TEXT);
}
