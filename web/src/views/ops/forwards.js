// The forwards tab of the operations view: the form that adds a local,
// remote or dynamic forward to the active tab's session, and the list of
// that session's forwards with their counters and start, stop and delete.
// The list is what list_forwards answered last; it is fetched when the tab
// is shown and after each action, never on a timer.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { translate } from "../../i18n/index.js";
import { activeSession } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { formatSize } from "../../widgets/format.js";
import { syncSelect } from "../../widgets/select.js";
import { h } from "../build.js";
import { collaborators } from "../collaborators.js";
import { forwardDraft, forwardKindKey, forwardRouteText, forwardTrafficText } from "./forward-rules.js";
import { registerOpsPanel } from "./ops-view.js";

let opsForwards = [];

function forwardRow(rule) {
  const action = rule.active
    ? h("button", { type: "button", class: "subtle", "data-fwd-stop": rule.id, text: translate("common.stop") })
    : h("button", { type: "button", class: "primary", "data-fwd-start": rule.id, text: translate("common.start") });
  return h("div", { class: "ops-table-row fwd-cols" },
    h("span", {},
      h("span", { class: `state-pill ${rule.active ? "active" : "inactive"}`, text: translate(forwardKindKey(rule.kind)) })),
    h("span", { class: "fwd-route", text: forwardRouteText(rule, translate) }),
    h("span", { class: "fwd-traffic", text: forwardTrafficText(rule, translate, formatSize) }),
    h("span", { class: "fwd-actions" }, action,
      h("button", { type: "button", class: "subtle danger-ghost", "data-fwd-del": rule.id, text: translate("common.delete") })));
}

export function renderForwardList() {
  const list = requireElement("#ops-fwd-list");
  if (opsForwards.length === 0) {
    list.replaceChildren(h("div", { class: "empty-drawer", text: translate("ops.fwdEmpty") }));
    return;
  }
  list.replaceChildren(...opsForwards.map(forwardRow));
}

async function loadForwards(tab) {
  try {
    opsForwards = await CommandBridge.listForwards(tab.id);
    renderForwardList();
  } catch (error) {
    showToast(errorText(error), true);
  }
}

// A success toasts and fetches the list again; a failure only toasts.
async function act(request, doneKey) {
  try {
    await request();
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  showToast(translate(doneKey));
  collaborators.refreshOpsView(activeSession());
}

function syncTargetFields() {
  const dynamic = requireElement("#fwd-kind").value === "dynamic";
  requireElement("#fwd-target-host").disabled = dynamic;
  requireElement("#fwd-target-port").disabled = dynamic;
}

function onSubmit(event) {
  event.preventDefault();
  const tab = activeSession();
  if (!tab) return;
  const draft = forwardDraft({
    kind: requireElement("#fwd-kind").value,
    bindHost: requireElement("#fwd-bind-host").value,
    bindPort: requireElement("#fwd-bind-port").value,
    targetHost: requireElement("#fwd-target-host").value,
    targetPort: requireElement("#fwd-target-port").value,
  });
  act(() => CommandBridge.addForward(tab.id, draft), "ops.fwdAdded");
}

function onListClick(event) {
  const stop = event.target.closest("[data-fwd-stop]");
  if (stop) return act(() => CommandBridge.stopForward(stop.getAttribute("data-fwd-stop")), "ops.fwdStopped");
  const start = event.target.closest("[data-fwd-start]");
  if (start) return act(() => CommandBridge.startForward(start.getAttribute("data-fwd-start")), "ops.fwdStarted");
  const remove = event.target.closest("[data-fwd-del]");
  if (remove) return act(() => CommandBridge.removeForward(remove.getAttribute("data-fwd-del")), "ops.fwdRemoved");
  return undefined;
}

export function setupForwardsView() {
  registerOpsPanel("forwards", loadForwards, renderForwardList);
  const kind = requireElement("#fwd-kind");
  kind.addEventListener("change", syncTargetFields);
  syncSelect(kind);
  syncTargetFields();
  requireElement("#fwd-form").addEventListener("submit", onSubmit);
  requireElement("#ops-fwd-list").addEventListener("click", onListClick);
}
