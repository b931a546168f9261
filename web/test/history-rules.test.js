import { test } from "node:test";
import assert from "node:assert/strict";
import {
  HISTORY_LIMIT, appendOutputTail, atPasswordPrompt, clampSelection, commandToRecord, followTypedInput,
  isPrivateCommand, makeHistoryEntry, outputLooksLikeError, pushHistoryEntry, visibleHistory, wrapSelection,
} from "../src/views/commands/history-rules.js";

test("privacy filter: lines that carry secrets, and lines that do not", () => {
  const privateLines = [
    " ls -la", "\tls", "", "   ",
    "passwd alice", "sudo chpasswd < list", "htpasswd -c f u", "sshpass -p x ssh h", "pwgen 12",
    "echo x | sudo -S apt update", "SUDO -s whoami".replace("-s", "-S"),
    "mysql -u root -psecret db", "mysqldump --password=x db", "MySQL --password x",
    "PGPASSWORD=x psql", "export token = abc", "API_KEY=1 run", "aws_secret_access_key=zz",
    "tool --password=hunter2", "tool --api-key k", "gh --TOKEN abc",
    "mkdir -p /srv/app", "ssh -p 2222 host",
    "curl -H 'Authorization: Bearer abc.def' https://x",
    "curl -u admin:pw https://x", "curl https://x --user a:b",
    "openssl passwd -6 x",
  ];
  for (const line of privateLines) assert.equal(isPrivateCommand(line), true, JSON.stringify(line));
  const publicLines = [
    "ls -la", "systemctl status nginx", "mkdir -p", "grep -pattern file", "cat /etc/passwd.bak".replace("passwd.bak", "hosts"),
    "curl -u admin https://x", "echo password", "mysql -p", "git push --force",
  ];
  for (const line of publicLines) assert.equal(isPrivateCommand(line), false, JSON.stringify(line));
});

test("prompt check: the last output line, colours and carriage returns removed", () => {
  const prompts = [
    "Password:", "Password:   ", "\x1b[1mPassword:\x1b[0m ", "[sudo] password for bob: ",
    "Enter passphrase for key '/home/u/.ssh/id': ", "Enter PIN for token:", "output\r\n请输入密码：",
    "口令:", "line one\nroot@h's password:", "old prompt\r\npassword: \r",
  ];
  for (const tail of prompts) assert.equal(atPasswordPrompt(tail), true, JSON.stringify(tail));
  const plain = [
    "", "$ ", "Password:\nuser@host:~$ ", "password changed", "passwords: 3 stored\n$",
    "\x1b[32muser@host\x1b[0m:~$ ",
  ];
  for (const tail of plain) assert.equal(atPasswordPrompt(tail), false, JSON.stringify(tail));
});

test("recording decision: blank, private and prompt lines make no entry on any path", () => {
  assert.equal(commandToRecord("ls -la\r\n", "$ "), "ls -la");
  assert.equal(commandToRecord("  \r", "$ "), null);
  assert.equal(commandToRecord("TOKEN=x run", "$ "), null);
  // The password typed (or sent from the quick bar) at a sudo prompt.
  assert.equal(commandToRecord("hunter2", "[sudo] password for bob: "), null);
  assert.equal(commandToRecord("hunter2", "Password: \x1b[0m"), null);
});

test("typed input: Enter, erase keys, Ctrl+C, Ctrl+U and escape sequences", () => {
  const run = (chunks) => {
    let buffer = "";
    const lines = [];
    for (const chunk of chunks) {
      const step = followTypedInput(buffer, chunk);
      buffer = step.buffer;
      lines.push(...step.completed);
    }
    return { buffer, lines };
  };
  const cases = [
    [["a", "b", "\x7f", "c", "\r"], ["ac"], ""],
    [["abc", "\x15", "pwd", "\r"], ["pwd"], ""],
    [["ab", "\x08", "\r"], ["a"], ""],
    [["abc\x03", "ls\r"], ["ls"], ""],
    [["\x1b[A", "\r"], ["[A"], ""],
    [["ls\tx\n", "\r"], ["lsx"], ""],
    [["one\rtwo\r", "thr"], ["one", "two"], "thr"],
    [["\r"], [""], ""],
    [["😀x", "\x7f", "\x7f", "\r"], ["\ud83d"], ""],
  ];
  for (const [chunks, lines, buffer] of cases) {
    assert.deepEqual(run(chunks), { lines, buffer }, JSON.stringify(chunks));
  }
});

test("output tail keeps the last 800 code units; error marks come from the chunk", () => {
  let tail = "";
  tail = appendOutputTail(tail, "x".repeat(790));
  tail = appendOutputTail(tail, "0123456789AB");
  assert.equal(tail.length, 800);
  assert.ok(tail.endsWith("0123456789AB"));
  assert.equal(appendOutputTail("ab", "cd"), "abcd");
  for (const chunk of ["bash: foo: command not found", "Permission Denied", "ls: 未找到命令", "权限不够", "Operation not permitted"]) {
    assert.equal(outputLooksLikeError(chunk), true, chunk);
  }
  assert.equal(outputLooksLikeError("total 0\n"), false);
});

test("entries: fields, newest first and the 500-entry cap", () => {
  const profile = { id: "p1", name: "web", username: "root", host: "10.0.0.1", port: 22 };
  const entry = makeHistoryEntry(profile, "ls", "sent", 1700000000123, () => 0.5);
  assert.deepEqual(entry, {
    id: "1700000000123-i", command: "ls", timestamp: 1700000000, server_id: "p1", server_name: "web",
    host: "root@10.0.0.1:22", outcome: "sent",
  });
  assert.match(makeHistoryEntry(profile, "x", "sent").id, /^\d+-[0-9a-z]{1,6}$/);
  const history = [];
  for (let index = 0; index < HISTORY_LIMIT; index += 1) pushHistoryEntry(history, { id: String(index) });
  assert.equal(history.length, 500);
  pushHistoryEntry(history, { id: "newest" });
  assert.equal(history.length, 500);
  assert.equal(history[0].id, "newest");
  assert.equal(history[499].id, "1");
});

test("shown list: search over command, server and host; de-duplication keeps the newest", () => {
  const history = [
    { id: "1", command: "ls", server_name: "Web-01", host: "root@a:22" },
    { id: "2", command: "pwd", server_name: "db", host: "admin@DB.local:22" },
    { id: "3", command: "ls", server_name: "db", host: "admin@db.local:22" },
  ];
  const ids = (list) => list.map((entry) => entry.id);
  assert.deepEqual(ids(visibleHistory(history, "", false)), ["1", "2", "3"]);
  assert.deepEqual(ids(visibleHistory(history, "", true)), ["1", "2"]);
  assert.deepEqual(ids(visibleHistory(history, "  WEB ", false)), ["1"]);
  assert.deepEqual(ids(visibleHistory(history, "db.local", true)), ["2", "3"]);
  assert.deepEqual(ids(visibleHistory(history, "nothing", false)), []);
  assert.equal(clampSelection(5, 2), 1);
  assert.equal(clampSelection(0, 0), 0);
  assert.equal(wrapSelection(2, 1, 3), 0);
  assert.equal(wrapSelection(0, -1, 3), 2);
});
