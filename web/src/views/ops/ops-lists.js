// The process, service and container panels of the operations view, and
// the shared log dialog. Lists are fetched when their panel is shown and
// after each action, then searched, filtered and sorted here. Every text
// from the server goes in as text; class names made from server values keep
// only [a-z0-9-].

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { translate } from "../../i18n/index.js";
import { activeSession } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { formatSize } from "../../widgets/format.js";
import { h } from "../build.js";
import { collaborators } from "../collaborators.js";
import { safeClassName } from "./metrics-rules.js";
import { registerOpsPanel } from "./ops-view.js";
import {
  containerPorts, isRunning, parseContainerStatus, visibleContainers, visibleProcesses, visibleServices,
} from "./ops-rules.js";

const held = { processes: [], services: [], containers: [] };
const confirmBox = (text) => globalThis.confirm(text);
const fieldValue = (selector) => requireElement(selector).value;
const emptyRow = (key) => h("div", { class: "empty-drawer", text: translate(key) });
const button = (label, className, attributes) => h("button", { type: "button", class: className, text: label, ...attributes });

export function openOpsLog(title, text) {
  requireElement("#ops-log-title").textContent = title;
  requireElement("#ops-log-content").textContent = text === "" ? translate("opsLog.empty") : text;
  const dialog = requireElement("#ops-log-dialog");
  if (!dialog.open) dialog.showModal();
}

function processRow(process) {
  const cpu = Number(process.cpu_percent) || 0;
  return h("div", { class: "ops-table-row proc-cols" },
    h("span", { class: "mono", text: String(process.pid) }),
    h("span", { class: "ops-user-cell", text: process.user, title: process.user }),
    h("span", { class: cpu >= 50 ? "mono text-warn" : "mono", text: `${cpu.toFixed(1)}%` }),
    h("span", { class: "mono", text: formatSize(process.memory_bytes) }),
    h("span", { class: "mono", text: process.stat }),
    h("span", { class: "ops-cmd-cell", text: process.command, title: process.command }),
    h("div", { class: "ops-row-actions" },
      button(translate("ops.procEnd"), "subtle", { title: translate("ops.procEndTitle"), "data-proc-term": process.pid, "data-cmd": process.command }),
      button(translate("ops.procKill"), "subtle danger-ghost", { title: translate("ops.procKillTitle"), "data-proc-kill": process.pid, "data-cmd": process.command })));
}

export function renderProcessList() {
  const rows = visibleProcesses(held.processes, fieldValue("#ops-proc-search"), fieldValue("#ops-proc-sort"));
  requireElement("#ops-proc-list").replaceChildren(...(rows.length > 0 ? rows.map(processRow) : [emptyRow("ops.procEmpty")]));
}

function serviceRow(service) {
  const active = service.active === "active";
  const actions = [button(translate("common.logs"), "subtle", { "data-svc-logs": service.unit })];
  if (active) {
    actions.push(button(translate("common.restart"), "subtle", { "data-svc-act": "restart", "data-unit": service.unit }),
      button(translate("common.stop"), "subtle danger-ghost", { "data-svc-act": "stop", "data-unit": service.unit }));
  } else {
    actions.push(button(translate("common.start"), "primary", { "data-svc-act": "start", "data-unit": service.unit }));
  }
  const state = safeClassName(service.active);
  return h("div", { class: "ops-table-row svc-cols" },
    h("span", { class: "mono ops-unit-cell", text: service.unit, title: service.unit }),
    h("span", { class: state ? `state-pill ${state}` : "state-pill", text: `${service.active}/${service.sub}` }),
    h("span", { class: "ops-cmd-cell", text: service.description, title: service.description }),
    h("div", { class: "ops-row-actions" }, actions));
}

export function renderServiceList() {
  const rows = visibleServices(held.services, fieldValue("#ops-svc-search"), fieldValue("#ops-svc-filter"));
  requireElement("#ops-svc-list").replaceChildren(...(rows.length > 0 ? rows.map(serviceRow) : [emptyRow("ops.svcEmpty")]));
}

function portsCell(text) {
  const { chips, more } = containerPorts(text);
  if (chips.length === 0) return h("span", { class: "docker-port-empty", text: translate("ops.dockerNoPorts") });
  return h("div", { class: "docker-ports-wrap", title: String(text).trim() },
    chips.map((chip) => h("span", { class: "docker-port-chip", text: chip })),
    more > 0 ? h("span", { class: "docker-port-more", text: `+${more}` }) : null);
}

function containerRow(container) {
  const running = isRunning(container);
  const status = parseContainerStatus(container.status);
  const healthBad = status.health.toLowerCase().includes("unhealthy");
  const resources = running && container.cpu_percent !== "—"
    ? [h("span", { class: "docker-cpu-pill", text: `CPU ${container.cpu_percent}` }),
      h("small", { class: "mono muted-block", text: container.memory_usage })]
    : [h("span", { class: "muted-block", text: "—" })];
  const actions = [button(translate("common.logs"), "subtle", { "data-docker-logs": container.id, "data-name": container.name })];
  if (running) {
    actions.push(button(translate("common.restart"), "subtle", { "data-docker-act": "restart", "data-id": container.id }),
      button(translate("common.stop"), "subtle danger-ghost", { "data-docker-act": "stop", "data-id": container.id }));
  } else {
    actions.push(button(translate("common.start"), "primary", { "data-docker-act": "start", "data-id": container.id }));
  }
  return h("div", { class: "ops-table-row docker-cols" },
    h("div", { class: "docker-name-cell" },
      h("div", { class: "docker-name-top" }, h("span", { class: running ? "status-dot" : "status-dot closed" }),
        h("strong", { text: container.name, title: container.name })),
      h("small", { class: "mono muted-block", text: container.image, title: container.image })),
    h("div", { class: "docker-status-cell" },
      h("div", { class: "docker-status-top" },
        h("span", { class: running ? "state-pill active" : "state-pill inactive", text: status.main }),
        status.health ? h("span", { class: healthBad ? "docker-health-tag is-bad" : "docker-health-tag", text: status.health }) : null),
      status.detail ? h("small", { class: "muted-block", text: status.detail }) : null),
    h("div", { class: "docker-res-cell" }, resources),
    portsCell(container.ports),
    h("div", { class: "ops-row-actions" }, actions));
}

export function renderContainerList() {
  const running = held.containers.filter(isRunning).length;
  requireElement("#ops-docker-summary").textContent =
    translate("ops.dockerSummary", { running, total: held.containers.length });
  const rows = visibleContainers(held.containers, fieldValue("#ops-docker-search"), fieldValue("#ops-docker-filter"));
  requireElement("#ops-docker-list").replaceChildren(...(rows.length > 0 ? rows.map(containerRow) : [emptyRow("ops.dockerEmpty")]));
}

// A failed fetch leaves the panel with what it showed.
function loader(fetch, key, render) {
  return async (tab) => {
    try {
      held[key] = await fetch(tab.id);
    } catch (error) {
      showToast(errorText(error), true);
      return;
    }
    render();
  };
}

const refresh = () => collaborators.refreshOpsView(activeSession());

async function runAction(work, doneText) {
  try {
    await work();
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  showToast(doneText);
  refresh();
}

function onProcessClick(event) {
  const tab = activeSession();
  const target = event.target.closest("[data-proc-term], [data-proc-kill]");
  if (!tab || !target) return;
  const force = target.hasAttribute("data-proc-kill");
  const pid = Number(target.getAttribute(force ? "data-proc-kill" : "data-proc-term"));
  const action = translate(force ? "ops.procActionKill" : "ops.procActionTerm");
  if (!confirmBox(translate("ops.procConfirm", { action, pid, cmd: target.getAttribute("data-cmd") }))) return;
  runAction(() => CommandBridge.killProcess(tab.id, pid, force),
    translate("ops.procSignaled", { pid, kind: translate(force ? "ops.procSignalKill" : "ops.procSignalTerm") }));
}

async function showLogs(read, title) {
  try {
    openOpsLog(title, await read());
  } catch (error) {
    showToast(errorText(error), true);
  }
}

function onServiceClick(event) {
  const tab = activeSession();
  if (!tab) return;
  const logs = event.target.closest("[data-svc-logs]");
  if (logs) {
    const unit = logs.getAttribute("data-svc-logs");
    showLogs(() => CommandBridge.readSystemdLogs(tab.id, unit, 150), translate("ops.svcLogTitle", { unit }));
    return;
  }
  const act = event.target.closest("[data-svc-act]");
  if (!act) return;
  const action = act.getAttribute("data-svc-act");
  const unit = act.getAttribute("data-unit");
  if (action !== "start" && !confirmBox(translate("ops.svcConfirm", { unit, action }))) return;
  runAction(() => CommandBridge.controlSystemdService(tab.id, unit, action), translate("ops.svcActDone", { unit, action }));
}

function onContainerClick(event) {
  const tab = activeSession();
  if (!tab) return;
  const logs = event.target.closest("[data-docker-logs]");
  if (logs) {
    const id = logs.getAttribute("data-docker-logs");
    showLogs(() => CommandBridge.readDockerLogs(tab.id, id, 200),
      translate("ops.dockerLogTitle", { name: logs.getAttribute("data-name") }));
    return;
  }
  const act = event.target.closest("[data-docker-act]");
  if (!act) return;
  const action = act.getAttribute("data-docker-act");
  const id = act.getAttribute("data-id");
  if (action !== "start" && !confirmBox(translate("ops.dockerConfirm", { action }))) return;
  runAction(() => CommandBridge.controlDockerContainer(tab.id, id, action), translate("ops.dockerActDone", { action }));
}

export function setupOpsLists() {
  registerOpsPanel("processes", loader((id) => CommandBridge.listProcessesDetailed(id), "processes", renderProcessList), renderProcessList);
  registerOpsPanel("services", loader((id) => CommandBridge.listSystemdServices(id), "services", renderServiceList), renderServiceList);
  registerOpsPanel("docker", loader((id) => CommandBridge.listDockerContainers(id), "containers", renderContainerList), renderContainerList);
  for (const [search, choice, render] of [
    ["#ops-proc-search", "#ops-proc-sort", renderProcessList],
    ["#ops-svc-search", "#ops-svc-filter", renderServiceList],
    ["#ops-docker-search", "#ops-docker-filter", renderContainerList],
  ]) {
    requireElement(search).addEventListener("input", render);
    requireElement(choice).addEventListener("change", render);
  }
  for (const id of ["#ops-proc-refresh", "#ops-svc-refresh", "#ops-docker-refresh"]) {
    requireElement(id).addEventListener("click", refresh);
  }
  requireElement("#ops-proc-list").addEventListener("click", onProcessClick);
  requireElement("#ops-svc-list").addEventListener("click", onServiceClick);
  requireElement("#ops-docker-list").addEventListener("click", onContainerClick);
}
