// Every native command, one method each, so that no view spells a command
// name or an argument key. Promises are returned unchanged: callers catch.

import { invokeNative, listenNative, shellDialog } from "./shell.js";
import { translate } from "../i18n/index.js";

const call = invokeNative;
const orNull = (value) => (value === undefined ? null : value);

export const CommandBridge = {
  listConnections: () => call("list_connections", {}),
  saveConnection: (draft, password) => call("save_connection", { draft, password: orNull(password) }),
  updateConnection: (id, draft, password) =>
    call("update_connection", { id, draft, password: orNull(password) }),
  duplicateConnection: (id) => call("duplicate_connection", { id }),
  deleteConnection: (id) => call("delete_connection", { id }),
  exportConnections: (path) => call("export_connections", { path }),
  importConnections: (path) => call("import_connections", { path }),
  loadWorkbenchState: () => call("load_workbench_state", {}),
  saveWorkbenchState: (state) => call("save_workbench_state", { workbenchState: state }),
  saveTextLog: (path, content) => call("save_text_log", { path, content }),

  discoverHostKey: (profileId) => call("discover_host_key", { profileId }),
  connect: (args) => call("connect", args),
  connectSaved: (profileId, timeoutSecs) =>
    call("connect_saved", { profileId, timeoutSecs: orNull(timeoutSecs) }),

  isElevated: () => call("is_elevated", {}),
  elevationStatus: () => call("elevation_status", {}),
  relaunchAsAdmin: () => call("relaunch_as_admin", {}),
  relaunchAsStandard: () => call("relaunch_as_standard", {}),
  hideToTray: () => call("hide_to_tray", {}),
  exitApp: () => call("exit_app", {}),
  syncTrayLanguage: (language) => call("sync_tray_language", { language }),
  appVersion: () => call("app_version", {}),

  openLocalTerminal: (kind, elevated = false) => call("open_local_terminal", { kind, elevated }),

  sessionStatus: (sessionId) => call("session_status", { sessionId }),
  terminalInput: (sessionId, data) => call("terminal_input", { sessionId, data }),
  terminalResize: (sessionId, columns, rows) => call("terminal_resize", { sessionId, columns, rows }),
  disconnect: (sessionId) => call("disconnect", { sessionId }),

  listDirectory: (sessionId, path) => call("list_directory", { sessionId, path }),
  resolveRemotePath: (sessionId, path) => call("resolve_remote_path", { sessionId, path }),
  classifyLocalPaths: (paths) => call("classify_local_paths", { paths }),
  downloadFile: (sessionId, remotePath, localPath) =>
    call("download_file", { sessionId, remotePath, localPath }),
  uploadFile: (sessionId, localPath, remotePath) =>
    call("upload_file", { sessionId, localPath, remotePath }),
  readTextFile: (sessionId, remotePath) => call("read_text_file", { sessionId, remotePath }),
  writeTextFile: (sessionId, remotePath, text, createBackup) =>
    call("write_text_file", { sessionId, remotePath, text, createBackup: orNull(createBackup) }),
  createRemoteFile: (sessionId, path) => call("create_remote_file", { sessionId, path }),
  createRemoteDirectory: (sessionId, path) => call("create_remote_directory", { sessionId, path }),
  renameRemoteEntry: (sessionId, oldPath, newPath) =>
    call("rename_remote_entry", { sessionId, oldPath, newPath }),
  deleteRemoteEntry: (sessionId, path, recursive) =>
    call("delete_remote_entry", { sessionId, path, recursive }),
  getRemotePermissions: (sessionId, path) => call("get_remote_permissions", { sessionId, path }),
  setRemotePermissions: (sessionId, path, mode) =>
    call("set_remote_permissions", { sessionId, path, mode }),

  listTransfers: () => call("list_transfers", {}),
  inspectTransferConflicts: (sessionId, direction, pairs) =>
    call("inspect_transfer_conflicts", { sessionId, direction, pairs }),
  enqueueTransfer: (args) => call("enqueue_transfer", args),
  enqueueDirectoryTransfer: (args) => call("enqueue_directory_transfer", args),
  pauseTransfer: (id) => call("pause_transfer", { id }),
  resumeTransfer: (id) => call("resume_transfer", { id }),
  cancelTransfer: (id) => call("cancel_transfer", { id }),
  clearFinishedTransfers: () => call("clear_finished_transfers", {}),
  localQuickPaths: () => call("local_quick_paths", {}),
  listLocalDirectory: (path) => call("list_local_directory", { path }),
  compareLocalRemote: (sessionId, localDir, remoteDir) =>
    call("compare_local_remote", { sessionId, localDir, remoteDir }),

  listForwards: (sessionId) => call("list_forwards", { sessionId: orNull(sessionId) }),
  addForward: (sessionId, draft) => call("add_forward", { sessionId, draft }),
  startForward: (id) => call("start_forward", { id }),
  stopForward: (id) => call("stop_forward", { id }),
  removeForward: (id) => call("remove_forward", { id }),

  listProcessesDetailed: (sessionId) => call("list_processes_detailed", { sessionId }),
  killProcess: (sessionId, pid, force) => call("kill_process", { sessionId, pid, force }),
  listSystemdServices: (sessionId) => call("list_systemd_services", { sessionId }),
  controlSystemdService: (sessionId, unit, action) =>
    call("control_systemd_service", { sessionId, unit, action }),
  readSystemdLogs: (sessionId, unit, lines = 120) =>
    call("read_systemd_logs", { sessionId, unit, lines }),
  listDockerContainers: (sessionId) => call("list_docker_containers", { sessionId }),
  controlDockerContainer: (sessionId, containerId, action) =>
    call("control_docker_container", { sessionId, containerId, action }),
  readDockerLogs: (sessionId, containerId, tail = 150) =>
    call("read_docker_logs", { sessionId, containerId, tail }),
  systemMetrics: (sessionId) => call("system_metrics", { sessionId }),
};

const jsonFilter = () => [{ name: translate("dialog.filterJson"), extensions: ["json"] }];

// Titles and filter names are looked up when the dialog opens, so they follow
// the language of that moment.
export const FileDialogs = {
  pickPrivateKey: () => shellDialog().open({ title: translate("dialog.pickKey"), multiple: false }),
  pickUploadFile: () => shellDialog().open({ title: translate("dialog.pickUploadFiles"), multiple: true }),
  pickUploadDirectory: () =>
    shellDialog().open({ title: translate("dialog.pickUploadDir"), directory: true, multiple: false }),
  pickDownloadDirectory: () =>
    shellDialog().open({ title: translate("dialog.pickDownloadDir"), directory: true, multiple: false }),
  pickSavePath: (defaultPath) =>
    shellDialog().save({ title: translate("dialog.pickSaveFile"), defaultPath }),
  pickExportPath: () =>
    shellDialog().save({
      title: translate("dialog.pickExport"),
      defaultPath: "velkanter-connections.json",
      filters: jsonFilter(),
    }),
  pickImportPath: () =>
    shellDialog().open({ title: translate("dialog.pickImport"), multiple: false, filters: jsonFilter() }),
  pickLogSavePath: (defaultPath) =>
    shellDialog().save({
      title: translate("dialog.pickLogSave"),
      defaultPath,
      filters: [
        { name: translate("dialog.filterLogs"), extensions: ["log", "txt"] },
        { name: translate("dialog.filterAll"), extensions: ["*"] },
      ],
    }),
};

export const listenEvent = (name, handler) => listenNative(name, handler);
export const onSessionEvent = (handler) => listenEvent("session-event", handler);
export const onSessionWarning = (handler) =>
  listenEvent("session-warning", (payload) => handler(payload ? payload.message : undefined));
export const onTransferEvent = (handler) => listenEvent("transfer-event", handler);
export const onAppCloseRequested = (handler) => listenEvent("app-close-requested", () => handler());
export const onDragDrop = (handler) => listenEvent("drag-drop", (payload) => handler({ payload }));

export const commandNames = () => COMMAND_NAMES.slice();

// The native table, for the check that the wrapper covers all of it.
const COMMAND_NAMES = [
  "exit_app", "is_elevated", "hide_to_tray", "app_version", "elevation_status", "sync_tray_language",
  "relaunch_as_admin", "relaunch_as_standard", "list_connections", "save_connection",
  "update_connection", "delete_connection", "duplicate_connection", "export_connections",
  "import_connections", "load_workbench_state", "save_workbench_state", "save_text_log", "connect",
  "connect_saved", "discover_host_key", "disconnect", "session_status", "terminal_input",
  "terminal_resize", "list_directory", "resolve_remote_path", "read_text_file", "write_text_file",
  "create_remote_file", "create_remote_directory", "rename_remote_entry", "delete_remote_entry",
  "get_remote_permissions", "set_remote_permissions", "download_file", "upload_file",
  "list_local_directory", "classify_local_paths", "local_quick_paths", "list_transfers",
  "enqueue_transfer", "enqueue_directory_transfer", "inspect_transfer_conflicts", "pause_transfer",
  "resume_transfer", "cancel_transfer", "clear_finished_transfers", "compare_local_remote",
  "add_forward", "start_forward", "stop_forward", "remove_forward", "list_forwards", "system_metrics",
  "list_processes_detailed", "kill_process", "list_systemd_services", "control_systemd_service",
  "read_systemd_logs", "list_docker_containers", "control_docker_container", "read_docker_logs",
  "open_local_terminal",
];
