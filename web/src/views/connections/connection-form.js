// The connection form dialog (create and edit), and the page-wide rule that a
// `close-dialog` button closes its dialog.

import { CommandBridge, FileDialogs } from "../../bridge/commands.js";
import { translate } from "../../i18n/index.js";
import { PageState, connectionMeta, setConnectionMeta } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { wireConnectDialog } from "./connect-dialog.js";
import {
  authFieldsFor, buildDraft, buildMeta, firstInvalidField, valuesForProfile,
} from "./connection-form-rules.js";

let editingProfileId = null;
export const connectionHooks = {
  onConnectionSaved: () => {},
  onSessionConnected: () => {},
};

const form = () => requireElement("#connection-form");
const field = (name) => form().elements.namedItem(name);
const TEXT_FIELDS = ["name", "group", "host", "port", "username", "timeout", "tags", "password",
  "private_key_path", "private_key_passphrase"];

function chosenAuth() {
  const chosen = form().querySelector('input[name="auth"]:checked');
  return chosen ? chosen.value : "password";
}

function showAuthFields(kind, editing) {
  const view = authFieldsFor(kind, editing);
  requireElement("#password-field").classList.toggle("hidden", view.passwordHidden);
  requireElement("#private-key-field").classList.toggle("hidden", view.keyHidden);
  field("password").required = view.passwordRequired;
  for (const pill of form().querySelectorAll(".auth-pill")) {
    const radio = pill.querySelector('input[name="auth"]');
    pill.classList.toggle("active", Boolean(radio && radio.checked));
  }
}

function setModeTexts(editing) {
  const pick = (create, edit) => translate(editing ? edit : create);
  requireElement("#connection-dialog-eyebrow").textContent = pick("conn.eyebrowNew", "conn.eyebrowEdit");
  for (const [selector, create, edit] of [
    ["#connection-dialog-title", "conn.titleNew", "conn.titleEdit"],
    ["#connection-submit-btn", "conn.saveBtn", "conn.updateBtn"],
    ["#password-label-text", "conn.password", "conn.passwordEdit"],
    ["#key-passphrase-label-text", "conn.keyPassphrase", "conn.keyPassphraseEdit"],
  ]) {
    const element = requireElement(selector);
    element.setAttribute("data-i18n", editing ? edit : create);
    element.textContent = pick(create, edit);
  }
  const placeholders = [
    ["password", "conn.passwordPlaceholder", "conn.passwordEditPlaceholder"],
    ["private_key_passphrase", "conn.keyPassphrasePlaceholder", "conn.keyPassphraseEditPlaceholder"],
  ];
  for (const [name, create, edit] of placeholders) {
    field(name).setAttribute("data-i18n-placeholder", editing ? edit : create);
    field(name).placeholder = pick(create, edit);
  }
}

function fillForm(values) {
  for (const name of ["name", "host", "port", "username", "private_key_path", "group", "tags", "timeout"]) {
    field(name).value = values[name];
  }
  for (const radio of form().querySelectorAll('input[name="auth"]')) radio.checked = radio.value === values.auth;
  field("favorite").checked = values.favorite;
  field("auto_reconnect").checked = values.auto_reconnect;
}

export function openConnectionForm(profile) {
  form().reset();
  editingProfileId = profile ? profile.id : null;
  const editing = editingProfileId !== null;
  setModeTexts(editing);
  if (editing) {
    fillForm(valuesForProfile(profile, connectionMeta(profile.id)));
    showAuthFields(profile.auth === "private_key" ? "private_key" : "password", true);
  } else {
    field("port").value = "22";
    showAuthFields("password", false);
  }
  requireElement("#form-error").textContent = "";
  requireElement("#connection-dialog").showModal();
  field("name").focus();
}

function formValues() {
  const values = {};
  for (const name of TEXT_FIELDS) values[name] = field(name).value;
  values.auth = chosenAuth();
  values.favorite = field("favorite").checked;
  values.auto_reconnect = field("auto_reconnect").checked;
  return values;
}

// The web view points at the first offending field with its own message.
function stopAtInvalidField(values) {
  const badInput = ["port", "timeout"].filter((name) => field(name).validity.badInput);
  const invalid = firstInvalidField(values, { editing: editingProfileId !== null, badInput });
  if (invalid === null) return false;
  const control = field(invalid);
  control.focus();
  control.reportValidity();
  return true;
}

async function submitForm(event) {
  event.preventDefault();
  const values = formValues();
  if (stopAtInvalidField(values)) return;
  const submit = requireElement("#connection-submit-btn");
  submit.disabled = true;
  const editing = editingProfileId;
  const { draft, secret } = buildDraft(values);
  try {
    const saved = editing !== null
      ? await CommandBridge.updateConnection(editing, draft, secret)
      : await CommandBridge.saveConnection(draft, secret);
    setConnectionMeta(saved.id, buildMeta(values, connectionMeta(saved.id)));
    PageState.connections.set(saved.id, saved);
    connectionHooks.onConnectionSaved();
    requireElement("#connection-dialog").close();
    showToast(translate(editing !== null ? "conn.updatedNotify" : "conn.savedNotify"));
    editingProfileId = null;
  } catch (error) {
    requireElement("#form-error").textContent = String(error);
  } finally {
    submit.disabled = false;
  }
}

async function chooseKeyFile() {
  try {
    const path = await FileDialogs.pickPrivateKey();
    if (typeof path === "string" && path !== "") field("private_key_path").value = path;
  } catch {
    // a dialog that could not open changes nothing
  }
}

export function setupConnectionDialogs(hooks = {}) {
  Object.assign(connectionHooks, hooks);
  globalThis.document.addEventListener("click", (event) => {
    const button = event.target.closest(".close-dialog");
    const dialog = button && button.closest("dialog");
    if (dialog && dialog.open) dialog.close();
  });
  for (const radio of form().querySelectorAll('input[name="auth"]')) {
    radio.addEventListener("change", () => showAuthFields(chosenAuth(), editingProfileId !== null));
  }
  requireElement("#choose-key").addEventListener("click", chooseKeyFile);
  form().addEventListener("submit", submitForm);
  wireConnectDialog(connectionHooks);
}
