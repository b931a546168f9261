// The connect dialog: fetch the server's host key without logging in, show
// it for confirmation, ask for a missing secret, and connect.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText, needsSecretPrompt } from "../../bridge/errors.js";
import { translate } from "../../i18n/index.js";
import { PageState } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { connectArguments, hostKeyCase, secretLabels } from "./connect-dialog-rules.js";
import { addressOf } from "./sidebar-rules.js";

let hooks = { onSessionConnected: () => {} };
const dialog = () => requireElement("#connect-dialog");
const setText = (selector, text) => { requireElement(selector).textContent = text; };

// Fixed texts lose their markup key so that a language change does not put
// back the markup's default over what the dialog shows.
function setKeyedText(selector, key, params) {
  const element = requireElement(selector);
  element.removeAttribute("data-i18n");
  element.textContent = translate(key, params);
}

function setSecretLabels(kind) {
  const labels = secretLabels(kind);
  setKeyedText("#connection-password-label", labels.label);
  const input = requireElement("#connection-password");
  input.removeAttribute("data-i18n-placeholder");
  input.placeholder = translate(labels.placeholder);
  setKeyedText("#remember-password-label", labels.remember);
}

function setButtons({ onceKey, onceDisabled, saveDisabled }) {
  const once = requireElement("#accept-once");
  if (onceKey) setKeyedText("#accept-once", onceKey);
  once.disabled = onceDisabled;
  requireElement("#accept-save").disabled = saveDisabled;
}

export function showSecretEntry(kind, message) {
  setSecretLabels(kind);
  requireElement("#password-entry").classList.remove("hidden");
  setText("#connect-error", message ?? "");
  requireElement("#connection-password").focus();
}

function prepare(profile, prompt) {
  setText("#connect-target", addressOf(profile));
  setText("#connect-error", prompt ?? "");
  setKeyedText("#host-dialog-title", "host.fetchingTitle");
  setText("#host-algorithm", translate("host.fetchingValue"));
  setText("#host-fingerprint", translate("host.fetchingValue"));
  setText("#host-notice", translate("host.fetchingNotice"));
  setSecretLabels(profile.auth);
  requireElement("#password-entry").classList.add("hidden");
  requireElement("#connection-password").value = "";
  setButtons({ onceDisabled: true, saveDisabled: true });
  if (!dialog().open) dialog().showModal();
}

function showDiscovered(info) {
  const view = hostKeyCase(info);
  setKeyedText("#host-dialog-title", view.title);
  setText("#host-notice", translate(view.notice, view.noticeParams));
  setText("#host-algorithm", info.algorithm ?? "");
  setText("#host-fingerprint", info.fingerprint ?? "");
  setButtons({ onceKey: view.acceptOnce, onceDisabled: false, saveDisabled: view.saveDisabled });
  return view;
}

function showDiscoveryFailure(error) {
  setKeyedText("#host-dialog-title", "host.failedTitle");
  setText("#host-algorithm", "—");
  setText("#host-fingerprint", "—");
  setText("#host-notice", translate("host.failedNotice"));
  setText("#connect-error", errorText(error));
}

export async function openHostKeyDialog(profile, prompt) {
  if (PageState.connecting) return;
  PageState.connecting = true;
  prepare(profile, prompt);
  let connectNow = false;
  try {
    const info = await CommandBridge.discoverHostKey(profile.id);
    const view = showDiscovered(info);
    PageState.discoveredHost = { profile, key: info, known: view.known };
    if (view.known && !prompt) connectNow = true;
    else if (prompt && needsSecretPrompt(profile.auth, prompt)) showSecretEntry(profile.auth, prompt);
  } catch (error) {
    showDiscoveryFailure(error);
  }
  PageState.connecting = false;
  if (connectNow) await connectWithHostKey(false);
}

export async function connectWithHostKey(remember) {
  const discovered = PageState.discoveredHost;
  if (!discovered || PageState.connecting) return;
  PageState.connecting = true;
  setButtons({ onceKey: "host.connectingBtn", onceDisabled: true, saveDisabled: true });
  setText("#connect-error", "");
  const args = connectArguments(discovered, remember, requireElement("#connection-password").value,
    requireElement("#remember-password").checked);
  try {
    const sessionId = await CommandBridge.connect(args);
    if (dialog().open) dialog().close();
    hooks.onSessionConnected(sessionId, discovered.profile);
    showToast(translate("host.connectedNotify"));
  } catch (error) {
    const auth = discovered.profile.auth;
    if (needsSecretPrompt(auth, error)) showSecretEntry(auth, errorText(error));
    else setText("#connect-error", errorText(error));
  } finally {
    PageState.connecting = false;
    setButtons({
      onceKey: discovered.known ? "host.connect" : "host.acceptOnce",
      onceDisabled: false,
      saveDisabled: discovered.known,
    });
  }
}

export function wireConnectDialog(connectionHooks) {
  hooks = connectionHooks;
  requireElement("#accept-once").addEventListener("click", () => connectWithHostKey(false));
  requireElement("#accept-save").addEventListener("click", () => connectWithHostKey(true));
  requireElement("#connection-password").addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    connectWithHostKey(false);
  });
}
