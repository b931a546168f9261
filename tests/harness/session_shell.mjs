// The test servers' sessions without the account's start-up files: every
// session goes through session-shell (beside this file) as the server's
// ForceCommand. Debian's bash reads ~/.bashrc for every command sshd starts
// through it, that ForceCommand included, unless it is a shell inside
// another one (SHLVL set). sshd keeps one list of SetEnv variables, the
// first global line's or a matching Match block's, so SHLVL=1 joins every
// SetEnv line, and stands on a global line of its own where there is none.

import { fileURLToPath } from "node:url";

export const SESSION_SHELL = fileURLToPath(new URL("session-shell", import.meta.url));

// The lines to append to a server's configuration in place of
// `extraLines` (which may hold Match blocks).
export function withoutStartUpFiles(extraLines = []) {
  let inMatch = false;
  let globalSetEnv = false;
  const lines = extraLines.map((line) => {
    const keyword = line.trim().split(/\s+/)[0];
    if (keyword === "Match") inMatch = true;
    if (keyword !== "SetEnv") return line;
    globalSetEnv ||= !inMatch;
    return `${line} SHLVL=1`;
  });
  return [`ForceCommand ${SESSION_SHELL}`, ...(globalSetEnv ? [] : ["SetEnv SHLVL=1"]), ...lines];
}
