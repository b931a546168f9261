// The session tabs' rules without the document: output held for ids without
// a tab, base64 decoding, the bytes a delivery ends with, the ledger of shown
// output, tab order arithmetic and the texts of a status.

export const PENDING_CHUNK_LIMIT = 512;

// One native call where the platform has it; the byte loop elsewhere.
export function decodeBase64(text, platform = Uint8Array) {
  const value = String(text ?? "");
  if (typeof platform.fromBase64 === "function") return platform.fromBase64(value);
  const binary = globalThis.atob(value);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

// The last `limit` bytes of a run of chunks, as one array.
export function lastBytes(chunks, limit) {
  let size = 0;
  let first = chunks.length;
  while (first > 0 && size < limit) {
    first -= 1;
    size += chunks[first].length;
  }
  const joined = new Uint8Array(Math.min(size, limit));
  let end = joined.length;
  for (let index = chunks.length - 1; index >= first && end > 0; index -= 1) {
    const chunk = chunks[index];
    const take = Math.min(chunk.length, end);
    joined.set(chunk.subarray(chunk.length - take), end - take);
    end -= take;
  }
  return joined;
}

// Bytes of output shown per session, gathered until they are reported
// together.
export function createShownLedger() {
  const owed = new Map();
  return {
    add(sessionId, bytes) {
      owed.set(sessionId, (owed.get(sessionId) || 0) + bytes);
    },
    take() {
      const entries = [...owed.entries()];
      owed.clear();
      return entries;
    },
    get size() {
      return owed.size;
    },
  };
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
