// The page's one state record. Only `workbench` outlives the run, through the
// native workbench file.

import { CommandBridge } from "../bridge/commands.js";
import { errorText } from "../bridge/errors.js";
import { currentLanguage, setLanguage } from "../i18n/index.js";
import { applyTheme } from "../themes/themes.js";
import { showToast } from "../ui/toast.js";
import { connectionMetaDefaults, initialWorkbench } from "./defaults.js";
import { createWorkbenchSaver, mergeWorkbench } from "./workbench.js";

export function createPageState() {
  return {
    connections: new Map(),
    sessions: new Map(),
    // The profile id of every SSH session the page has had, kept after its
    // tab moved on to a new session or closed.
    sessionProfiles: new Map(),
    pendingOutput: new Map(),
    cpuHistory: new Map(),
    networkHistory: new Map(),
    metricsSeries: new Map(),
    metricsPeaks: new Map(),
    alertCooldowns: new Map(),
    alertLogs: [],
    transfers: new Map(),
    activeId: null,
    connectionFilter: "",
    connectionGroupFilter: "all",
    connectionSort: "favorite",
    sidebarCollapsed: false,
    isElevated: false,
    uacSplitToken: true,
    canDeelevate: false,
    busy: false,
    connecting: false,
    discoveredHost: null,
    workbench: initialWorkbench(),
    historyFilter: "",
    historyDedupe: false,
    historyCursor: -1,
    snippetGroupFilter: "all",
    snippetSearch: "",
    variableMemory: new Map(),
  };
}

export const PageState = createPageState();

const saver = createWorkbenchSaver({
  readRecord: () => PageState.workbench,
  send: (record) => CommandBridge.saveWorkbenchState(record),
});

export function activeSession() {
  if (PageState.activeId === null) return undefined;
  return PageState.sessions.get(PageState.activeId);
}

export function connectionMeta(profileId) {
  const stored = PageState.workbench.connection_meta[profileId];
  return stored ? stored : connectionMetaDefaults();
}

export function setConnectionMeta(profileId, meta) {
  PageState.workbench.connection_meta[profileId] = meta;
  scheduleWorkbenchSave();
}

export function scheduleWorkbenchSave() {
  saver.schedule();
}

export function saveWorkbenchNow() {
  return saver.saveNow();
}

export function workbenchSavesBlocked() {
  return saver.blocked;
}

const RESTORE_FAILED_NOTICE = {
  "zh-CN": "工作台配置读取失败，本次运行不会保存任何更改，以免覆盖原文件：",
  en: "The workbench file could not be read; nothing will be saved in this run so that it is not overwritten: ",
};

// A record that could not be read (unreadable, or from a newer version) must
// not be replaced by defaults: saves stop for the rest of the run and the user
// is told once.
function refuseSavesAfterFailedLoad(error) {
  const alreadyBlocked = saver.blocked;
  saver.block();
  if (!alreadyBlocked) {
    showToast(RESTORE_FAILED_NOTICE[currentLanguage()] + errorText(error), true);
  }
}

export async function restoreWorkbench() {
  try {
    const loaded = await CommandBridge.loadWorkbenchState();
    PageState.workbench = mergeWorkbench(loaded);
  } catch (error) {
    refuseSavesAfterFailedLoad(error);
  }
  applyTheme(PageState.workbench.settings.theme);
  setLanguage(PageState.workbench.settings.language, true);
}
