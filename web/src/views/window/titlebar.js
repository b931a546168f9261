// The page's own title bar: window buttons, the close choice, and the
// administrator pill with its relaunch dialog.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { dragRegionAttribute, shellWindow } from "../../bridge/shell.js";
import { onLanguageChange, translate } from "../../i18n/index.js";
import { PageState, saveWorkbenchNow } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { iconSvg } from "../../widgets/icons.js";
import { adminPillView, closeActionOf, relaunchDialogView } from "./titlebar-rules.js";

let pageWindow = null;
let relaunchMode = "admin";

const ignore = () => {};

async function quietly(operation) {
  try {
    await operation();
  } catch {
    // window operations fail only outside the shell or while it closes
  }
}

function windowHandle() {
  try {
    return shellWindow();
  } catch {
    return null;
  }
}

async function queryMaximized() {
  try {
    return Boolean(await pageWindow.isMaximized());
  } catch {
    return null;
  }
}

function renderMaximizeButton(maximized) {
  const button = requireElement("#win-maximize");
  const key = maximized ? "titlebar.restore" : "titlebar.maximize";
  button.innerHTML = iconSvg(maximized ? "winRestore" : "winMax");
  button.setAttribute("data-i18n-title", key);
  button.setAttribute("data-i18n-aria", key);
  button.title = translate(key);
  button.setAttribute("aria-label", translate(key));
}

export async function refreshMaximizeButton() {
  if (!pageWindow) return;
  const maximized = await queryMaximized();
  if (maximized !== null) renderMaximizeButton(maximized);
}

// The window manager applies a maximize after the call has returned, so the
// state is asked again for a short while until it differs from before.
const SETTLE_DELAYS_MS = [0, 50, 100, 200, 400, 800];
const pause = (ms) => new Promise((resolve) => globalThis.setTimeout(resolve, ms));

export async function toggleMaximize() {
  if (!pageWindow) return;
  const before = await queryMaximized();
  await quietly(() => pageWindow.toggleMaximize());
  let now = null;
  for (const delay of SETTLE_DELAYS_MS) {
    if (delay > 0) await pause(delay);
    now = await queryMaximized();
    if (now === null || before === null || now !== before) break;
  }
  if (now !== null) renderMaximizeButton(now);
}

// The shell's drag-region support would also toggle on a double press, and
// with the page's own handler the window would maximize and restore again at
// once. The page takes the second press before the shell's listener sees it
// (window capture runs ahead of the shell's document capture), so a double
// press toggles exactly once and the maximize button follows.
function takeOverDoublePress() {
  const attribute = dragRegionAttribute();
  globalThis.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail !== 2) return;
    if (!(event.target instanceof Element) || !event.target.hasAttribute(attribute)) return;
    event.stopPropagation();
    event.preventDefault();
    toggleMaximize();
  }, true);
}

const closeDialog = () => requireElement("#close-confirm-dialog");

export function openCloseChoice() {
  const dialog = closeDialog();
  if (dialog.open) return;
  requireElement("#close-confirm-remember").checked = false;
  dialog.showModal();
}

export async function applyCloseAction(action, remember, windowHandleArg = pageWindow) {
  if (remember) {
    PageState.workbench.settings.close_action = action;
    await saveWorkbenchNow();
  }
  if (closeDialog().open) closeDialog().close();
  if (action === "tray") {
    try {
      await CommandBridge.hideToTray();
    } catch {
      if (windowHandleArg) await quietly(() => windowHandleArg.minimize());
      showToast(translate("closeDialog.minimizedToast"));
    }
    return;
  }
  try {
    await CommandBridge.exitApp();
  } catch {
    if (windowHandleArg) await quietly(() => windowHandleArg.close());
  }
}

function onCloseButton() {
  const action = closeActionOf(PageState.workbench.settings.close_action);
  if (action === "ask") openCloseChoice();
  else applyCloseAction(action, false);
}

export async function setupWindowControls() {
  pageWindow = windowHandle();
  if (pageWindow) {
    requireElement("#win-minimize").addEventListener("click", () => quietly(() => pageWindow.minimize()));
    requireElement("#win-maximize").addEventListener("click", toggleMaximize);
    takeOverDoublePress();
    refreshMaximizeButton().catch(ignore);
  }
  requireElement("#win-close").addEventListener("click", onCloseButton);
  const remember = () => requireElement("#close-confirm-remember").checked;
  requireElement("#close-action-tray").addEventListener("click", () => applyCloseAction("tray", remember()));
  requireElement("#close-action-exit").addEventListener("click", () => applyCloseAction("exit", remember()));
}

export function renderAdminPill() {
  const view = adminPillView(PageState.isElevated, PageState.canDeelevate);
  const pill = requireElement("#admin-launch-btn");
  pill.classList.toggle("is-elevated", PageState.isElevated);
  pill.title = translate(view.titleKey);
  requireElement("#admin-launch-label").textContent = translate(view.labelKey);
}

function onAdminPill() {
  const view = relaunchDialogView(PageState.isElevated, PageState.canDeelevate, PageState.sessions.size);
  if (view.toastKey) {
    showToast(translate(view.toastKey));
    return;
  }
  relaunchMode = view.mode;
  const eyebrow = requireElement("#relaunch-admin-eyebrow");
  eyebrow.textContent = view.eyebrow;
  const title = requireElement("#relaunch-admin-title");
  title.removeAttribute("data-i18n");
  title.textContent = translate(view.titleKey);
  requireElement("#relaunch-admin-desc").textContent = translate(view.descKey, { count: view.count });
  const confirm = requireElement("#confirm-relaunch-admin-btn");
  confirm.removeAttribute("data-i18n");
  confirm.textContent = translate(view.buttonKey);
  const dialog = requireElement("#relaunch-admin-dialog");
  if (!dialog.open) dialog.showModal();
}

async function confirmRelaunch() {
  const dialog = requireElement("#relaunch-admin-dialog");
  if (dialog.open) dialog.close();
  try {
    if (relaunchMode === "standard") await CommandBridge.relaunchAsStandard();
    else await CommandBridge.relaunchAsAdmin();
  } catch (error) {
    showToast(errorText(error), true);
  }
}

export function setupAdminPill() {
  renderAdminPill();
  onLanguageChange(renderAdminPill);
  requireElement("#admin-launch-btn").addEventListener("click", onAdminPill);
  requireElement("#confirm-relaunch-admin-btn").addEventListener("click", confirmRelaunch);
}
