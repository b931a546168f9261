// Screenshots of every view of the real program, for looking at them:
//   scripts/screenshots OUTPUT_DIR [PREFIX]
// Run through scripts/screenshots (a headless X server and a D-Bus session of
// its own). Starts a loopback sshd whose test account finds stand-ins for
// systemctl, journalctl and docker first on its PATH, connects to it through
// the connect dialog as a new user would, and leaves one PNG per view and
// language (PREFIX-VIEW-LANG.png), in the default dark theme and again in a
// light one (PREFIX-VIEW-light-LANG.png). A view that cannot be reached is
// reported and skipped; the run goes on with the others.

import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { freePort, startSession, waitFor } from "../tests/harness/driver.mjs";
import { presetSnippets } from "../web/src/state/defaults.js";
import { startKeyring, startSshd, testUser } from "../tests/harness/session_fixtures.mjs";

const [output, prefix = "styles"] = process.argv.slice(2);
if (!output || !process.env.VELKANTER_BINARY) {
  console.error("usage: VELKANTER_BINARY=... scripts/screenshots OUTPUT_DIR [PREFIX]");
  process.exit(2);
}
const only = process.env.SHOTS_ONLY ? new Set(process.env.SHOTS_ONLY.split(",")) : null;
const themes = (process.env.SHOTS_THEMES || "obsidian-emerald,morning-mist").split(",");

const TOOLS = {
  systemctl: `case "$1" in
  list-units)
    printf 'nginx.service loaded active running A high performance web server and a reverse proxy server\\n'
    printf 'backup.service loaded failed failed Nightly backup of the databases to the object store\\n'
    printf 'cron.service loaded inactive dead Regular background program processing daemon\\n'
    printf 'ssh.service loaded active running OpenBSD Secure Shell server\\n' ;;
esac`,
  journalctl: `i=0; while [ $i -lt 40 ]; do printf 'Dec 31 10:00:%02d host nginx[812]: worker process %d started, listening on 0.0.0.0:80 and [::]:80 with a rather long line that has to wrap inside the log box\\n' $i $i; i=$((i+1)); done`,
  docker: `case "$1" in
  ps)
    printf '3f2a9c1b\\tweb-frontend-production\\tnginx:1.25-alpine\\tUp 3 hours (healthy)\\trunning\\t0.0.0.0:8080->80/tcp, :::8080->80/tcp, 0.0.0.0:8443->443/tcp\\n'
    printf '9c1b0000\\tpostgres\\tpostgres:16\\tExited (0) 2 days ago\\texited\\t\\n'
    printf '7d00aa11\\tworker\\tregistry.example.com/team/worker:2024.12\\tUp 5 minutes (unhealthy)\\trunning\\t9000/tcp\\n' ;;
  stats) printf '3f2a9c1b\\t1.25%%\\t12.5MiB / 1.9GiB\\n7d00aa11\\t37.80%%\\t301MiB / 1.9GiB\\n' ;;
  logs) printf 'container line 1\\ncontainer line 2\\n' ;;
esac`,
};

const run = (session, script, ...args) => session.execute(script, args);
const press = (session, selector) => run(session, `const e = document.querySelector(arguments[0]);
  if (!e) throw new Error('no ' + arguments[0]); e.click(); return true;`, selector);
const shown = (session, selector) => run(session, `const e = document.querySelector(arguments[0]);
  return !!e && e.getClientRects().length > 0;`, selector);
const dialogOpen = (session, id) => run(session, "return !!document.getElementById(arguments[0])?.open", id);

function prepareServerFiles(user) {
  const root = mkdtempSync(join(tmpdir(), "velkanter-shots-"));
  chmodSync(root, 0o755);
  const tools = join(root, "bin");
  mkdirSync(tools, { mode: 0o755 });
  for (const [name, body] of Object.entries(TOOLS)) {
    writeFileSync(join(tools, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  }
  const files = join(root, "srv");
  mkdirSync(files, { mode: 0o755 });
  for (const dir of ["config", "logs", "releases-2024-12-31-a-rather-long-directory-name", "static"]) {
    mkdirSync(join(files, dir), { mode: 0o755 });
  }
  writeFileSync(join(files, "nginx.conf"), `user www-data;\nworker_processes auto;\n\nevents {\n\tworker_connections 768;\n}\n\nhttp {\n\tsendfile on;\n\ttcp_nopush on;\n\tinclude /etc/nginx/mime.types;\n\tdefault_type application/octet-stream;\n\taccess_log /var/log/nginx/access.log;\n\terror_log /var/log/nginx/error.log;\n\tinclude /etc/nginx/conf.d/*.conf;\n}\n`, { mode: 0o644 });
  writeFileSync(join(files, "README.md"), "# 部署说明\n\n服务器上的站点文件。\n", { mode: 0o644 });
  writeFileSync(join(files, "backup-2024-12-31-full-database-dump-with-a-long-name.sql.gz"), Buffer.alloc(3 << 20, 7), { mode: 0o644 });
  writeFileSync(join(files, "app.log"), "started\n".repeat(4000), { mode: 0o644 });
  const local = join(root, "local");
  mkdirSync(local, { mode: 0o755 });
  for (const name of ["nginx.conf", "README.md", "only-local.txt"]) writeFileSync(join(local, name), `${name}\n`);
  mkdirSync(join(local, "static"));
  // A folder too large to draw every row of: 10,000 entries, every 500th a
  // folder, names of many lengths.
  const large = join(root, "large");
  mkdirSync(large, { mode: 0o755 });
  for (let i = 0; i < 10000; i += 1) {
    const name = `${String(i).padStart(5, "0")}-${"report-".repeat(i % 9)}part`;
    if (i % 500 === 0) mkdirSync(join(large, name), { mode: 0o755 });
    else writeFileSync(join(large, `${name}.csv`), "x".repeat(i % 4096), { mode: 0o644 });
  }
  return { root, tools, files, local, large, user };
}

async function addProfiles(session, sshd, user) {
  const drafts = [
    { name: "prod-web-01 (生产环境)", host: "127.0.0.1", port: sshd.port, username: user.name, auth: "password", private_key_path: null },
    { name: "staging-db", host: "10.20.30.40", port: 2222, username: "postgres", auth: "private_key", private_key_path: "/home/me/.ssh/id_ed25519" },
    { name: "build-runner-with-a-very-long-name-02", host: "build-runner-02.internal.example.com", port: 22, username: "ci", auth: "password", private_key_path: null },
  ];
  const ids = [];
  for (const draft of drafts) {
    const saved = await session.invoke("save_connection", { draft, password: draft.auth !== "password" ? null : draft.port === sshd.port ? user.password : "not-this-one" });
    if (!saved.ok) throw new Error(`save_connection: ${JSON.stringify(saved.error)}`);
    ids.push(saved.value.id);
  }
  return ids;
}

// The workbench record with the language, theme and sidebar metadata of a run.
async function setWorkbench(session, ids, language, theme) {
  const loaded = await session.invoke("load_workbench_state", {});
  const state = loaded.ok && loaded.value ? loaded.value : {};
  state.settings = { ...(state.settings || {}), language, theme };
  if (!Array.isArray(state.snippets) || state.snippets.length === 0) state.snippets = presetSnippets();
  state.connection_meta = {
    [ids[0]]: { group: "生产", tags: ["web", "nginx"], favorite: true, sort_order: 0, connect_timeout_secs: null, auto_reconnect: null },
    [ids[1]]: { group: "数据库", tags: ["pg"], favorite: false, sort_order: 1, connect_timeout_secs: null, auto_reconnect: null },
    [ids[2]]: { group: "", tags: ["ci", "runner", "x86_64"], favorite: false, sort_order: 2, connect_timeout_secs: null, auto_reconnect: null },
  };
  const saved = await session.invoke("save_workbench_state", { workbenchState: state });
  if (!saved.ok) throw new Error(`save_workbench_state: ${JSON.stringify(saved.error)}`);
  await session.reload();
  await waitFor(() => run(session, "return document.querySelectorAll('#connection-list .connection-card').length === 3"), "the cards");
  await waitFor(() => run(session, "return document.documentElement.getAttribute('data-theme') === arguments[0]", theme), "the theme");
}

function shooter(session, suffix) {
  const failures = [];
  return {
    failures,
    async shot(view, prepare, cleanup) {
      if (only && !only.has(view)) return;
      const name = `${prefix}-${view}-${suffix}.png`;
      try {
        if (prepare) await prepare();
        await sleep(450); // dialogs and menus fade in
        const png = await session.screenshot();
        writeFileSync(join(output, name), Buffer.from(png, "base64"));
        console.log("wrote", name);
      } catch (error) {
        const said = await run(session, "return [document.getElementById('toast').textContent, document.getElementById('global-status').textContent].join(' | ')")
          .catch(() => "");
        failures.push(`${name}: ${error.message} (the page said: ${said})`);
        console.error("skipped", name, "-", error.message, "- the page said:", said);
      }
      try {
        if (cleanup) await cleanup();
      } catch (error) {
        console.error("cleanup of", name, "-", error.message);
      }
    },
  };
}

const closeDialogs = (session) => run(session, `for (const d of document.querySelectorAll('dialog[open]')) d.close();
  document.getElementById('file-context-menu').classList.add('hidden'); return true;`);

async function connect(session, ids) {
  await press(session, `[data-profile="${ids[0]}"] .connection-open`);
  await waitFor(async () => (await run(session, "return document.getElementById('host-fingerprint').textContent")).startsWith("SHA256:"),
    "the server's fingerprint");
}
const quickCommand = (session, text) => session.sendKeys("#quick-command-input", `${text}\uE007`);

async function shootRun(session, ids, server, language, theme) {
  await setWorkbench(session, ids, language, theme);
  const suffix = theme === themes[0] ? language : `light-${language}`;
  const { shot, failures } = shooter(session, suffix);
  // A control whose dialog does not open on this machine (an elevated run
  // asks no privilege question) still gets its dialog shown as it is.
  const open = (selector, id) => async () => {
    await press(session, selector);
    try {
      await waitFor(() => dialogOpen(session, id), id, 1500);
    } catch {
      await run(session, "document.getElementById(arguments[0]).showModal(); return true", id);
    }
  };
  const close = () => closeDialogs(session);

  await shot("welcome");
  await shot("connection-form", open("#add-connection", "connection-dialog"), close);
  await shot("shortcuts", open("#open-shortcuts", "shortcuts-dialog"), close);
  await shot("settings", open("#open-settings", "settings-dialog"), close);
  await shot("history", open("#open-history", "history-dialog"), close);
  await shot("snippets", async () => {
    await open("#open-snippets", "snippets-dialog")();
    await press(session, "#new-snippet-btn");
  }, close);
  await shot("close-choice", open("#win-close", "close-confirm-dialog"), close);
  await shot("relaunch", open("#admin-launch-btn", "relaunch-admin-dialog"), close);
  await shot("local-privilege", open('[data-local-shell="power_shell"]', "local-shell-privilege-dialog"), close);
  // The check ends at once: the program's requests go to a dead proxy on
  // loopback (as in the end-to-end tests), so the dialog shows its failure.
  await shot("updater", async () => {
    await open("#update-status-pill", "update-dialog")();
    await waitFor(() => run(session, "return /is-(error|ok|accent)/.test(document.getElementById('updater-status-box').className)"),
      "the end of the update check", 20000);
  }, close);

  await connect(session, ids);
  await shot("connect-dialog");
  await press(session, "#accept-once");
  await waitFor(() => run(session, "return document.getElementById('session-status-badge').classList.contains('connected')"), "the connected tab");
  await waitFor(() => run(session, "return !!document.querySelector('#metrics-content .host-summary')"), "the metrics", 20000);
  await run(session, "const input = document.getElementById('remote-path'); input.value = arguments[0]; return true", server.files);
  await session.sendKeys("#remote-path", "\uE007");
  await waitFor(() => run(session, "return document.querySelectorAll('.file-container:not(.hidden) .file-row').length >= 6"), "the listing");
  await quickCommand(session, "echo 'deploy finished' && uptime");
  await quickCommand(session, "grep -R --line-number 'server_name' /etc/nginx/sites-enabled/ /etc/nginx/conf.d/ 2>/dev/null | sort | uniq -c | sort -rn | head -n 20");
  await quickCommand(session, "ls -la --color=always /etc | head -n 30");
  await sleep(1500);
  await shot("terminal");
  await shot("terminal-search", async () => {
    await press(session, "#terminal-search-btn");
    await session.sendKeys("#terminal-search-input", "root");
  }, () => press(session, "#terminal-search-close"));
  await shot("files-menu", () => run(session, `const row = document.querySelector('.file-container:not(.hidden) .file-row[data-name="nginx.conf"]');
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
    return true;`), close);
  const menuAction = (name, action) => run(session, `const row = document.querySelector('.file-container:not(.hidden) .file-row[data-name="' + arguments[0] + '"]');
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
    document.querySelector('#file-context-menu [data-action="' + arguments[1] + '"]').click(); return true;`, name, action);
  await shot("editor", async () => {
    await menuAction("nginx.conf", "edit");
    await waitFor(() => dialogOpen(session, "editor-dialog"), "the editor");
    await waitFor(() => run(session, "return document.getElementById('file-editor').value.length > 0"), "the text");
  }, close);
  await shot("chmod", async () => {
    await menuAction("nginx.conf", "chmod");
    await waitFor(() => dialogOpen(session, "chmod-dialog"), "the chmod dialog");
  }, close);
  await shot("delete-confirm", async () => {
    await menuAction("backup-2024-12-31-full-database-dump-with-a-long-name.sql.gz", "delete");
    await waitFor(() => dialogOpen(session, "confirm-delete-dialog"), "the delete dialog");
  }, close);
  await shot("metrics-settings", open("#metrics-customize-btn", "metrics-settings-dialog"), close);
  await shot("vars", async () => {
    await open("#open-snippets", "snippets-dialog")();
    await press(session, '#snippet-list [data-snippet-id="preset-restart-service"] [data-snippet-run]');
    await waitFor(() => dialogOpen(session, "snippet-vars-dialog"), "the variables dialog");
  }, close);
  await shot("history-filled", open("#open-history", "history-dialog"), close);
  // The large folder in the panel, scrolled to its middle; the small one
  // again after.
  const listInPanel = async (path, rows) => {
    await run(session, "const input = document.getElementById('remote-path'); input.value = arguments[0]; return true", path);
    await session.sendKeys("#remote-path", "\uE007");
    await waitFor(() => run(session, `const row = document.querySelector('.file-container:not(.hidden) .file-row');
      return !!row && row.dataset.path.startsWith(arguments[0] + '/') && document.querySelectorAll('.file-container:not(.hidden) .file-row').length >= arguments[1]`,
    path, rows), "the listing");
  };
  await shot("files-large", async () => {
    await listInPanel(server.large, 10);
    await run(session, "const list = document.querySelector('.file-container:not(.hidden) .file-list'); list.scrollTop = list.scrollHeight / 2; return true");
  }, () => listInPanel(server.files, 6));

  // A pane shows a folder once its first row is one of that folder's (rows
  // of the folder it showed before stay until the new listing is drawn).
  // Enter in one pane lists the other too, at its old path, and that answer
  // puts the old path back into the other pane's field: a path typed there
  // meanwhile is typed again.
  const listPane = (side, folder) => {
    const field = `#dual-${side}-path`;
    return waitFor(async () => {
      const shows = await run(session, `const row = document.querySelector('#dual-' + arguments[0] + '-list .dual-row');
        return !!row && row.getAttribute('data-' + arguments[0] + '-path').startsWith(arguments[1] + '/');`, side, folder);
      if (shows) return true;
      const typed = await run(session, "const input = document.querySelector(arguments[0]); if (input.value === arguments[1]) return false; input.value = arguments[1]; return true", field, folder);
      if (typed) await session.sendKeys(field, "\uE007");
      return false;
    }, `the ${side} pane`);
  };
  const openDualPanes = async () => {
    await press(session, '[data-session-mode="dual"]');
    await waitFor(() => shown(session, "#dual-files-view"), "the dual view");
    if (await shown(session, "#dual-diff-view")) await press(session, "#dual-exit-diff-btn");
    await listPane("local", server.local);
    await listPane("remote", server.files);
    await waitFor(() => run(session, "return document.querySelectorAll('#dual-remote-list .dual-row').length >= 4"), "the remote pane");
  };
  await shot("dual", openDualPanes);
  await shot("diff", async () => {
    await press(session, "#dual-compare-btn");
    await waitFor(() => run(session, "return document.querySelectorAll('#dual-diff-list .dual-diff-row').length > 0"), "the comparison");
  }, () => press(session, "#dual-exit-diff-btn"));
  await shot("dual-large", async () => {
    await openDualPanes();
    await listPane("local", server.large);
    await listPane("remote", server.large);
    await run(session, `const list = document.getElementById('dual-remote-list'); list.scrollTop = list.scrollHeight - list.clientHeight;
      document.getElementById('dual-local-list').scrollTop = 7000 * 34; return true`);
  });
  await shot("diff-large", async () => {
    await run(session, "const box = document.getElementById('dual-only-diff'); if (box.checked) box.click(); return true");
    await press(session, "#dual-compare-btn");
    await waitFor(() => run(session, "return document.querySelectorAll('#dual-diff-list .dual-diff-row').length > 0"), "the comparison");
    await run(session, "const list = document.getElementById('dual-diff-list'); list.scrollTop = 4321 * 43; return true");
  }, async () => {
    await press(session, "#dual-exit-diff-btn");
    await run(session, "const box = document.getElementById('dual-only-diff'); if (!box.checked) box.click(); return true");
  });
  const inRemotePane = (attribute, name) => press(session, `#dual-remote-list [${attribute}="${server.files}/${name}"]`);
  await shot("conflict", async () => {
    await openDualPanes();
    await inRemotePane("data-dual-download", "nginx.conf");
    await waitFor(() => dialogOpen(session, "conflict-dialog"), "the conflict dialog");
  }, () => press(session, '#conflict-dialog [data-conflict-choice="cancel"]'));
  await shot("transfers", async () => {
    // One upload the server refuses (the account cannot write there) and
    // two downloads, one of them large, queued as the views queue them.
    const sessionId = await run(session, "return document.querySelector('.session-tab.active .tab-close').getAttribute('data-close')");
    const queue = (direction, name) => session.invoke("enqueue_transfer", {
      sessionId, direction, localPath: join(server.local, name), remotePath: `${server.files}/${name}`, conflictPolicy: "overwrite",
    });
    await queue("upload", "only-local.txt");
    await queue("download", "app.log");
    await queue("download", "backup-2024-12-31-full-database-dump-with-a-long-name.sql.gz");
    await open("#transfer-status-pill", "transfer-dialog")();
    await waitFor(() => run(session, `const rows = [...document.querySelectorAll('#transfer-list .transfer-row')];
      return rows.length >= 3 && rows.every((row) => /is-(completed|failed|cancelled)/.test(row.className));`), "the finished transfers", 30000);
  }, async () => {
    await press(session, "#transfer-clear-btn");
    await close();
    for (const name of ["app.log", "backup-2024-12-31-full-database-dump-with-a-long-name.sql.gz"]) {
      rmSync(join(server.local, name), { force: true });
    }
  });

  const opsTab = (tab, ready) => async () => {
    await press(session, '[data-session-mode="ops"]');
    await press(session, `[data-ops-tab="${tab}"]`);
    if (ready) await waitFor(ready, `the ${tab} panel`, 20000);
  };
  await shot("ops-trends", opsTab("trends", () => shown(session, "#ops-trends-panel .ops-trend-svg")));
  await shot("ops-processes", opsTab("processes", () => run(session, "return document.querySelectorAll('#ops-proc-list .ops-table-row').length > 3")));
  await shot("ops-services", opsTab("services", () => run(session, "return document.querySelectorAll('#ops-svc-list .ops-table-row').length > 2")));
  await shot("ops-docker", opsTab("docker", () => run(session, "return document.querySelectorAll('#ops-docker-list .ops-table-row').length > 2")));
  await shot("ops-log", async () => {
    await opsTab("services", () => run(session, "return document.querySelectorAll('#ops-svc-list .ops-row-actions button').length > 0"))();
    await run(session, "document.querySelector('#ops-svc-list .ops-row-actions button').click(); return true");
    await waitFor(() => dialogOpen(session, "ops-log-dialog"), "the log dialog");
    await waitFor(() => run(session, "return document.getElementById('ops-log-content').textContent.length > 100"), "the log");
  }, close);
  await shot("ops-forwards", async () => {
    await opsTab("forwards")();
    if (!(await run(session, "return document.querySelectorAll('#ops-fwd-list .ops-table-row').length"))) {
      await run(session, "const port = document.getElementById('fwd-bind-port'); port.value = arguments[0]; return true", String(await freePort()));
      await run(session, "document.getElementById('fwd-target-port').value = '22'; return true");
      await run(session, "document.getElementById('fwd-form').requestSubmit(); return true");
      await waitFor(() => run(session, "return document.querySelectorAll('#ops-fwd-list .ops-table-row').length > 0"), "the rule");
    }
  });
  await press(session, '[data-session-mode="terminal"]');

  // The smallest window the program allows, in the views with the most
  // columns.
  if (theme === themes[0]) {
    const full = await session.command("GET", "/window/rect");
    await session.command("POST", "/window/rect", { width: 1024, height: 680 });
    await waitFor(() => run(session, "return window.innerWidth <= 1024"), "the small window");
    await shot("terminal-small");
    await shot("dual-small", async () => {
      await press(session, '[data-session-mode="dual"]');
      await waitFor(() => shown(session, "#dual-files-view"), "the dual view");
    });
    await shot("ops-docker-small", opsTab("docker", () => run(session, "return document.querySelectorAll('#ops-docker-list .ops-table-row').length > 2")));
    await shot("ops-processes-small", opsTab("processes", () => run(session, "return document.querySelectorAll('#ops-proc-list .ops-table-row').length > 3")));
    await press(session, '[data-session-mode="terminal"]');
    await session.command("POST", "/window/rect", { width: full.width, height: full.height });
    await waitFor(() => run(session, "return window.innerWidth > 1024"), "the full window");
  }

  await shot("local-terminal", async () => {
    await press(session, '[data-local-shell="cmd"]');
    if (await dialogOpen(session, "local-shell-privilege-dialog")) await press(session, "#local-priv-standard");
    await waitFor(() => run(session, "return document.querySelectorAll('.session-tab').length >= 2"), "the local tab");
    await sleep(1200);
  });
  // The tabs close before the next run, which starts without any.
  await run(session, "window.confirm = () => true; return true");
  await waitFor(async () => {
    await run(session, "document.querySelector('.session-tab .tab-close')?.click(); return true");
    return run(session, "return document.querySelectorAll('.session-tab').length === 0");
  }, "the closed tabs");
  return failures;
}

const user = testUser();
if (!user) {
  console.error("screenshots need root (the SSH test account)");
  process.exit(1);
}
mkdirSync(output, { recursive: true });
const server = prepareServerFiles(user);
const keyring = await startKeyring();
const sshd = await startSshd(user, [`Match User ${user.name}`, `  SetEnv PATH=${server.tools}:/usr/bin:/bin`]);
const session = await startSession();
const failures = [];
try {
  const ids = await addProfiles(session, sshd, user);
  for (const theme of themes) {
    for (const language of ["zh-CN", "en"]) {
      failures.push(...await shootRun(session, ids, server, language, theme));
    }
  }
} finally {
  await session.close();
  await sshd.stop();
  await keyring.stop();
  rmSync(server.root, { recursive: true, force: true });
}
if (failures.length) {
  console.error(`\n${failures.length} view(s) skipped:\n${failures.join("\n")}`);
  process.exitCode = 1;
}
