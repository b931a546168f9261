// The command history's rules without the document: the privacy filter, the
// secret-prompt check, following typed input and output, the entry itself,
// the 500-entry cap, the shown list and the recall list.

export const HISTORY_LIMIT = 500;
export const OUTPUT_TAIL_LIMIT = 800;

// A line that carries a password, token or key never enters the history.
export const privacyPatterns = [
  /^\s+/,
  /\b(passwd|chpasswd|htpasswd|sshpass|pwgen)\b/i,
  /\bsudo\s+-S\b/i,
  /\bmysql(dump)?\b[^\n]*\s-p\S+/i,
  /\bmysql(dump)?\b[^\n]*--password[=\s]/i,
  /\b(PGPASSWORD|MYSQL_PWD|AWS_SECRET_ACCESS_KEY|GITHUB_TOKEN|API_KEY|SECRET_KEY|PASSWORD|PASSWD|TOKEN)\s*=/i,
  /--(password|passwd|passphrase|secret|token|api-key)[=\s]\S+/i,
  /(^|\s)-p\s+\S+/i,
  /\bAuthorization:\s*Bearer\s+\S+/i,
  /\bcurl\b[^\n]*\s(-u|--user)\s+\S+:\S+/i,
  /\bopenssl\s+passwd\b/i,
];

// What a line typed right after one of these prompts answers is a secret.
export const promptPatterns = [
  /password(?:\s+for\b.*)?:\s*$/i,
  /passphrase(?:\s+for\b.*)?:\s*$/i,
  /enter\s+pin.*:\s*$/i,
  /\[sudo\]\s*.*:\s*$/i,
  /(密码|口令)[：:]\s*$/,
];

export const errorOutputPattern = /(command not found|permission denied|no such file or directory|syntax error|not permitted|未找到命令|权限不够)/i;

const isBlank = (text) => String(text ?? "").trim() === "";

export function isPrivateCommand(command) {
  const text = String(command ?? "");
  if (isBlank(text) || text.startsWith(" ")) return true;
  return privacyPatterns.some((pattern) => pattern.test(text));
}

const ESCAPE_SEQUENCE = /\x1b\[[0-9;?]*[A-Za-z]/g;

export function atPasswordPrompt(tail) {
  const lines = String(tail ?? "").replace(/\r/g, "").split("\n");
  const last = lines[lines.length - 1].replace(ESCAPE_SEQUENCE, "").replace(/\s+$/u, "");
  return promptPatterns.some((pattern) => pattern.test(last));
}

export function stripLineEnds(text) {
  return String(text ?? "").replace(/[\r\n]+$/, "");
}

// Feeds typed data through the line buffer. Answers the new buffer and the
// lines that Enter completed (blank ones included; the caller skips them).
export function followTypedInput(buffer, data) {
  let current = String(buffer ?? "");
  const completed = [];
  for (const character of String(data ?? "")) {
    const code = character.codePointAt(0);
    if (character === "\r") {
      completed.push(current);
      current = "";
    } else if (code === 0x03 || code === 0x15) {
      current = "";
    } else if (code === 0x7f || code === 0x08) {
      current = current.slice(0, -1);
    } else if (code >= 0x20) {
      current += character;
    }
  }
  return { buffer: current, completed };
}

export function appendOutputTail(tail, text) {
  const joined = String(tail ?? "") + String(text ?? "");
  return joined.length > OUTPUT_TAIL_LIMIT ? joined.slice(joined.length - OUTPUT_TAIL_LIMIT) : joined;
}

export function outputLooksLikeError(chunk) {
  return errorOutputPattern.test(String(chunk ?? ""));
}

export function historyEntryId(nowMs = Date.now(), random = Math.random) {
  return `${nowMs}-${random().toString(36).slice(2, 8)}`;
}

export function makeHistoryEntry(profile, command, outcome, nowMs = Date.now(), random = Math.random) {
  return {
    id: historyEntryId(nowMs, random),
    command,
    timestamp: Math.floor(nowMs / 1000),
    server_id: profile.id,
    server_name: profile.name,
    host: `${profile.username}@${profile.host}:${profile.port}`,
    outcome,
  };
}

// Newest first; the oldest entries go once the list is over the cap.
export function pushHistoryEntry(history, entry) {
  history.unshift(entry);
  if (history.length > HISTORY_LIMIT) history.length = HISTORY_LIMIT;
  return history;
}

// Answers whether the decision says to record: the command, or null.
export function commandToRecord(text, tail) {
  const command = stripLineEnds(text);
  if (isBlank(command)) return null;
  if (atPasswordPrompt(tail)) return null;
  if (isPrivateCommand(command)) return null;
  return command;
}

export function visibleHistory(history, filter, dedupe) {
  const query = String(filter ?? "").trim().toLowerCase();
  const taken = new Set();
  const shown = [];
  for (const entry of history || []) {
    const haystack = `${entry.command} ${entry.server_name} ${entry.host}`.toLowerCase();
    if (query !== "" && !haystack.includes(query)) continue;
    if (dedupe) {
      if (taken.has(entry.command)) continue;
      taken.add(entry.command);
    }
    shown.push(entry);
  }
  return shown;
}

export function clampSelection(selection, length) {
  if (selection < length) return Math.max(0, selection);
  return Math.max(0, length - 1);
}

export function wrapSelection(selection, step, length) {
  if (length === 0) return 0;
  return (selection + step + length) % length;
}
