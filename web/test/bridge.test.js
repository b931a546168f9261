import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { CommandBridge, FileDialogs, commandNames, listenEvent, onSessionWarning, onDragDrop } from "../src/bridge/commands.js";
import { setCommandOverride, clearCommandOverrides, inDesktopShell } from "../src/bridge/shell.js";

afterEach(() => {
  delete globalThis.__velkanter;
  clearCommandOverrides();
});

function fakeShell() {
  const calls = [];
  const listeners = new Map();
  let next = 1;
  globalThis.__velkanter = {
    invoke: async (name, args) => { calls.push([name, args]); return null; },
    listen: async (event, handler) => { const id = next++; listeners.set(id, { event, handler }); return id; },
    unlisten: (id) => listeners.delete(id),
    dialog: {
      open: async (options) => { calls.push(["open", options]); return null; },
      save: async (options) => { calls.push(["save", options]); return "/tmp/x.json"; },
    },
  };
  const emit = (event, payload) => { for (const l of listeners.values()) if (l.event === event) l.handler(payload); };
  return { calls, emit, listeners };
}

const S = "sess-1";
// Each wrapper call with the command and the exact argument object it must send.
const table = [
  [() => CommandBridge.listConnections(), "list_connections", {}],
  [() => CommandBridge.saveConnection({ n: 1 }), "save_connection", { draft: { n: 1 }, password: null }],
  [() => CommandBridge.updateConnection("i", { n: 1 }, "pw"), "update_connection", { id: "i", draft: { n: 1 }, password: "pw" }],
  [() => CommandBridge.duplicateConnection("i"), "duplicate_connection", { id: "i" }],
  [() => CommandBridge.deleteConnection("i"), "delete_connection", { id: "i" }],
  [() => CommandBridge.exportConnections("/p"), "export_connections", { path: "/p" }],
  [() => CommandBridge.importConnections("/p"), "import_connections", { path: "/p" }],
  [() => CommandBridge.loadWorkbenchState(), "load_workbench_state", {}],
  [() => CommandBridge.saveWorkbenchState({ a: 1 }), "save_workbench_state", { workbenchState: { a: 1 } }],
  [() => CommandBridge.saveTextLog("/p", "c"), "save_text_log", { path: "/p", content: "c" }],
  [() => CommandBridge.discoverHostKey("p"), "discover_host_key", { profileId: "p" }],
  [() => CommandBridge.connect({ profileId: "p", hostKey: "k", remember: true, password: null, savePassword: false }), "connect",
    { profileId: "p", hostKey: "k", remember: true, password: null, savePassword: false }],
  [() => CommandBridge.connectSaved("p"), "connect_saved", { profileId: "p", timeoutSecs: null }],
  [() => CommandBridge.connectSaved("p", 30), "connect_saved", { profileId: "p", timeoutSecs: 30 }],
  [() => CommandBridge.isElevated(), "is_elevated", {}],
  [() => CommandBridge.elevationStatus(), "elevation_status", {}],
  [() => CommandBridge.relaunchAsAdmin(), "relaunch_as_admin", {}],
  [() => CommandBridge.relaunchAsStandard(), "relaunch_as_standard", {}],
  [() => CommandBridge.hideToTray(), "hide_to_tray", {}],
  [() => CommandBridge.exitApp(), "exit_app", {}],
  [() => CommandBridge.syncTrayLanguage("en"), "sync_tray_language", { language: "en" }],
  [() => CommandBridge.appVersion(), "app_version", {}],
  [() => CommandBridge.openLocalTerminal("cmd"), "open_local_terminal", { kind: "cmd", elevated: false }],
  [() => CommandBridge.sessionStatus(S), "session_status", { sessionId: S }],
  [() => CommandBridge.terminalInput(S, "ls\r"), "terminal_input", { sessionId: S, data: "ls\r" }],
  [() => CommandBridge.terminalResize(S, 120, 32), "terminal_resize", { sessionId: S, columns: 120, rows: 32 }],
  [() => CommandBridge.disconnect(S), "disconnect", { sessionId: S }],
  [() => CommandBridge.listDirectory(S, "/"), "list_directory", { sessionId: S, path: "/" }],
  [() => CommandBridge.resolveRemotePath(S, "~"), "resolve_remote_path", { sessionId: S, path: "~" }],
  [() => CommandBridge.classifyLocalPaths(["/a"]), "classify_local_paths", { paths: ["/a"] }],
  [() => CommandBridge.downloadFile(S, "/r", "/l"), "download_file", { sessionId: S, remotePath: "/r", localPath: "/l" }],
  [() => CommandBridge.uploadFile(S, "/l", "/r"), "upload_file", { sessionId: S, localPath: "/l", remotePath: "/r" }],
  [() => CommandBridge.readTextFile(S, "/r"), "read_text_file", { sessionId: S, remotePath: "/r" }],
  [() => CommandBridge.writeTextFile(S, "/r", "t"), "write_text_file", { sessionId: S, remotePath: "/r", text: "t", createBackup: null }],
  [() => CommandBridge.createRemoteFile(S, "/f"), "create_remote_file", { sessionId: S, path: "/f" }],
  [() => CommandBridge.createRemoteDirectory(S, "/d"), "create_remote_directory", { sessionId: S, path: "/d" }],
  [() => CommandBridge.renameRemoteEntry(S, "/a", "/b"), "rename_remote_entry", { sessionId: S, oldPath: "/a", newPath: "/b" }],
  [() => CommandBridge.deleteRemoteEntry(S, "/a", true), "delete_remote_entry", { sessionId: S, path: "/a", recursive: true }],
  [() => CommandBridge.getRemotePermissions(S, "/a"), "get_remote_permissions", { sessionId: S, path: "/a" }],
  [() => CommandBridge.setRemotePermissions(S, "/a", 0o755), "set_remote_permissions", { sessionId: S, path: "/a", mode: 493 }],
  [() => CommandBridge.listTransfers(), "list_transfers", {}],
  [() => CommandBridge.inspectTransferConflicts(S, "upload", [["/l", "/r"]]), "inspect_transfer_conflicts", { sessionId: S, direction: "upload", pairs: [["/l", "/r"]] }],
  [() => CommandBridge.enqueueTransfer({ sessionId: S, direction: "download", localPath: "/l", remotePath: "/r", conflictPolicy: "overwrite" }), "enqueue_transfer",
    { sessionId: S, direction: "download", localPath: "/l", remotePath: "/r", conflictPolicy: "overwrite" }],
  [() => CommandBridge.enqueueDirectoryTransfer({ sessionId: S, direction: "upload", localDir: "/l", remoteDir: "/r", conflictPolicy: "skip" }), "enqueue_directory_transfer",
    { sessionId: S, direction: "upload", localDir: "/l", remoteDir: "/r", conflictPolicy: "skip" }],
  [() => CommandBridge.pauseTransfer("t"), "pause_transfer", { id: "t" }],
  [() => CommandBridge.resumeTransfer("t"), "resume_transfer", { id: "t" }],
  [() => CommandBridge.cancelTransfer("t"), "cancel_transfer", { id: "t" }],
  [() => CommandBridge.clearFinishedTransfers(), "clear_finished_transfers", {}],
  [() => CommandBridge.localQuickPaths(), "local_quick_paths", {}],
  [() => CommandBridge.listLocalDirectory("/home"), "list_local_directory", { path: "/home" }],
  [() => CommandBridge.compareLocalRemote(S, "/l", "/r"), "compare_local_remote", { sessionId: S, localDir: "/l", remoteDir: "/r" }],
  [() => CommandBridge.listForwards(), "list_forwards", { sessionId: null }],
  [() => CommandBridge.addForward(S, { kind: "local" }), "add_forward", { sessionId: S, draft: { kind: "local" } }],
  [() => CommandBridge.startForward("f"), "start_forward", { id: "f" }],
  [() => CommandBridge.stopForward("f"), "stop_forward", { id: "f" }],
  [() => CommandBridge.removeForward("f"), "remove_forward", { id: "f" }],
  [() => CommandBridge.listProcessesDetailed(S), "list_processes_detailed", { sessionId: S }],
  [() => CommandBridge.killProcess(S, 42, true), "kill_process", { sessionId: S, pid: 42, force: true }],
  [() => CommandBridge.listSystemdServices(S), "list_systemd_services", { sessionId: S }],
  [() => CommandBridge.controlSystemdService(S, "nginx.service", "restart"), "control_systemd_service", { sessionId: S, unit: "nginx.service", action: "restart" }],
  [() => CommandBridge.readSystemdLogs(S, "nginx.service"), "read_systemd_logs", { sessionId: S, unit: "nginx.service", lines: 120 }],
  [() => CommandBridge.listDockerContainers(S), "list_docker_containers", { sessionId: S }],
  [() => CommandBridge.controlDockerContainer(S, "c1", "stop"), "control_docker_container", { sessionId: S, containerId: "c1", action: "stop" }],
  [() => CommandBridge.readDockerLogs(S, "c1"), "read_docker_logs", { sessionId: S, containerId: "c1", tail: 150 }],
  [() => CommandBridge.systemMetrics(S), "system_metrics", { sessionId: S }],
];

test("every wrapper sends its command with the exact argument keys, and all 64 are covered", async () => {
  const { calls } = fakeShell();
  for (const [run] of table) await run();
  assert.deepEqual(calls, table.map(([, name, args]) => [name, args]));
  assert.deepEqual(new Set(table.map(([, name]) => name)), new Set(commandNames()));
  assert.equal(commandNames().length, 64);
  assert.equal(Object.keys(CommandBridge).length, 64);
});

test("a rejected command reaches the caller with the native error value unchanged", async () => {
  globalThis.__velkanter = { invoke: async () => { throw "会话不存在或已关闭"; } };
  await assert.rejects(CommandBridge.disconnect("x"), (error) => error === "会话不存在或已关闭");
});

test("outside the shell commands fail and subscriptions are empty", async () => {
  assert.equal(inDesktopShell(), false);
  await assert.rejects(CommandBridge.listConnections(), Error);
  const stop = await listenEvent("session-event", () => assert.fail("never called"));
  assert.equal(typeof stop, "function");
  stop();
  assert.throws(() => FileDialogs.pickImportPath(), Error);
});

test("test hook replaces a single native command", async () => {
  const { calls } = fakeShell();
  setCommandOverride("load_workbench_state", () => { throw "本地存储错误：工作台配置来自更新版本，请先升级应用"; });
  await assert.rejects(CommandBridge.loadWorkbenchState(), (e) => e.includes("更新版本"));
  await CommandBridge.listConnections();
  assert.deepEqual(calls.map(([name]) => name), ["list_connections"]);
});

test("event wrappers pass what their handlers expect; unsubscribing ends delivery", async () => {
  const { emit, listeners } = fakeShell();
  const warnings = [];
  const drops = [];
  await onSessionWarning((message) => warnings.push(message));
  const stop = await onDragDrop((event) => drops.push(event));
  emit("session-warning", { session_id: "s", message: "输出过快" });
  emit("drag-drop", { type: "drop", paths: ["/a"], position: { x: 1, y: 2 } });
  assert.deepEqual(warnings, ["输出过快"]);
  assert.deepEqual(drops, [{ payload: { type: "drop", paths: ["/a"], position: { x: 1, y: 2 } } }]);
  stop();
  assert.equal(listeners.size, 1);
});

test("file dialogs take titles and filters in the current language", async () => {
  const { calls } = fakeShell();
  assert.equal(await FileDialogs.pickExportPath(), "/tmp/x.json");
  await FileDialogs.pickLogSavePath("session.log");
  assert.deepEqual(calls[0], ["save", { title: "导出连接配置（不含密码）", defaultPath: "velkanter-connections.json",
    filters: [{ name: "JSON 配置", extensions: ["json"] }] }]);
  assert.deepEqual(calls[1][1].filters.map((f) => f.extensions), [["log", "txt"], ["*"]]);
});
