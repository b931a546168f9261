// The remote text editor: one remote text file of an SSH tab in a plain text
// area, written back with Ctrl+S or the save button. The native side keeps
// the limits and the backup; the page shows what it is given and what fails.

import { CommandBridge } from "../../bridge/commands.js";
import { errorText } from "../../bridge/errors.js";
import { translate } from "../../i18n/index.js";
import { PageState } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { requireElement } from "../../widgets/dom.js";
import { lineEndingOf, withLineEnding } from "./files-rules.js";

const dialog = () => requireElement("#editor-dialog");
const area = () => requireElement("#file-editor");

export async function openRemoteEditor(tab, path, name, mode) {
  if (PageState.busy) return;
  PageState.busy = true;
  try {
    let text;
    try {
      text = await CommandBridge.readTextFile(tab.id, path);
    } catch (error) {
      showToast(errorText(error), true);
      return;
    }
    const editor = dialog();
    editor.dataset.session = tab.id;
    editor.dataset.path = path;
    // The text area turns CRLF into LF; a file that used CRLF throughout
    // gets it back when saved.
    editor.dataset.lineEnding = lineEndingOf(text);
    requireElement("#editor-title").textContent = mode === "view" ? translate("editor.quickViewName", { name }) : name;
    requireElement("#editor-path").textContent = path;
    area().value = text;
    requireElement("#editor-error").textContent = "";
    editor.showModal();
    area().focus();
  } finally {
    PageState.busy = false;
  }
}

export async function saveRemoteEditor() {
  const editor = dialog();
  const tab = PageState.sessions.get(editor.dataset.session);
  const path = editor.dataset.path;
  if (!tab || !path || PageState.busy) return;
  PageState.busy = true;
  const save = requireElement("#save-remote-file");
  requireElement("#editor-error").textContent = "";
  save.disabled = true;
  try {
    await CommandBridge.writeTextFile(tab.id, path, withLineEnding(area().value, editor.dataset.lineEnding), null);
    editor.close();
    showToast(translate("editor.saved"));
  } catch (error) {
    requireElement("#editor-error").textContent = errorText(error);
  } finally {
    PageState.busy = false;
    save.disabled = false;
  }
}

export function setupRemoteEditor() {
  for (const button of globalThis.document.querySelectorAll("#editor-dialog .close-editor")) {
    button.addEventListener("click", () => dialog().close());
  }
  requireElement("#save-remote-file").addEventListener("click", saveRemoteEditor);
  area().addEventListener("keydown", (event) => {
    if ((event.ctrlKey || event.metaKey) && (event.key === "s" || event.key === "S")) {
      event.preventDefault();
      saveRemoteEditor();
    }
  });
}
