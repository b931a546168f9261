// The terminal view's rules without the widget: buffer search, the saved log
// text and its file name, the key filter and the quick command bar's recall.

// Rows are searched one by one (a match across a wrapped line break is not
// found); matches never overlap.
export function findMatches(rows, query, caseSensitive) {
  const matches = [];
  if (query === "") return matches;
  const needle = caseSensitive ? query : query.toLowerCase();
  const step = Math.max(1, needle.length);
  rows.forEach((row, line) => {
    const text = caseSensitive ? row : row.toLowerCase();
    let from = 0;
    for (;;) {
      const col = text.indexOf(needle, from);
      if (col < 0) break;
      matches.push({ line, col, length: query.length });
      from = col + step;
    }
  });
  return matches;
}

export function wrappedIndex(index, count) {
  return ((index % count) + count) % count;
}

export function searchCountText(index, count) {
  return count === 0 || index < 0 ? "0 / 0" : `${index + 1} / ${count}`;
}

export const SEARCH_CONTEXT_ROWS = 3;

export function scrollTopFor(match) {
  return Math.max(0, match.line - SEARCH_CONTEXT_ROWS);
}

// Rows as the widget gives them (trailing white space already trimmed by the
// widget, trimmed again here for safety), trailing blank rows dropped.
export function terminalText(rows) {
  const lines = rows.map((row) => row.replace(/\s+$/u, ""));
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines.join("\n");
}

const pad = (value, width = 2) => String(value).padStart(width, "0");

export function logFileName(profileName, date) {
  const safe = String(profileName ?? "").replace(/[\\/:*?"<>|]/g, "_");
  const stamp = [
    pad(date.getUTCFullYear(), 4), pad(date.getUTCMonth() + 1), pad(date.getUTCDate()),
    pad(date.getUTCHours()), pad(date.getUTCMinutes()), pad(date.getUTCSeconds()),
  ].join("-");
  return `${safe}-${stamp}.log`;
}

const PAGE_LETTERS = new Set(["n", "b", "e", "m", "h", "k", "f", "w", ",", "/"]);

// What the terminal's key filter does with a key-down: "copy", "paste",
// "font+", "font-", "page" (left to the page's shortcuts) or "pass" (to the
// widget and on to the shell).
export function keyFilterAction(event) {
  const ctrl = Boolean(event.ctrlKey || event.metaKey);
  const key = String(event.key ?? "").toLowerCase();
  if (ctrl && event.shiftKey && key === "c") return "copy";
  if (ctrl && event.shiftKey && key === "v") return "paste";
  if (ctrl && (key === "=" || key === "+")) return "font+";
  if (ctrl && key === "-") return "font-";
  if (key === "f1") return "page";
  if (event.altKey && !ctrl && /^[1-9]$/.test(key)) return "page";
  if (ctrl && key === "tab") return "page";
  if (ctrl && PAGE_LETTERS.has(key)) return "page";
  if (ctrl && event.shiftKey && key === "l") return "page";
  if (ctrl && !event.shiftKey && /^[1-9]$/.test(key)) return "page";
  return "pass";
}

// Distinct commands of the history, newest first.
export function recallCommands(history) {
  const seen = new Set();
  const list = [];
  for (const entry of history || []) {
    const command = entry && typeof entry.command === "string" ? entry.command : "";
    if (command === "" || seen.has(command)) continue;
    seen.add(command);
    list.push(command);
  }
  return list;
}

// The up arrow: null when the key keeps its default.
export function recallOlder(cursor, list) {
  if (list.length === 0) return null;
  const next = Math.min(cursor + 1, list.length - 1);
  return { cursor: next, text: list[next] };
}

export function recallNewer(cursor, list) {
  if (cursor <= 0) return { cursor: -1, text: "" };
  const next = cursor - 1;
  return { cursor: next, text: list[next] ?? "" };
}

export function commandData(text, execute) {
  return execute ? `${text}\r` : text;
}
