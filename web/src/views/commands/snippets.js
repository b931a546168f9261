// Snippets: the saved command templates, their dialog with search, group
// filter and form, the variables dialog, and running a snippet in the active
// terminal.

import { onLanguageChange, translate, translateHtml } from "../../i18n/index.js";
import { PageState, activeSession, scheduleWorkbenchSave } from "../../state/page-state.js";
import { showToast } from "../../ui/toast.js";
import { escapeHtml, requireElement } from "../../widgets/dom.js";
import { iconSvg } from "../../widgets/icons.js";
import { provideCollaborators } from "../collaborators.js";
import {
  effectiveGroupFilter, fillTemplate, normalizeSnippetForm, previewTemplate, saveSnippet,
  snippetForShortcut, snippetGroups, snippetShortcutOf, templateVariables, visibleSnippets,
} from "./snippet-rules.js";
import { sendToTerminal } from "../sessions/terminal-view.js";

let editingSnippetId = null;
let pendingSnippetRun = null;

const snippetsDialog = () => requireElement("#snippets-dialog");
const varsDialog = () => requireElement("#snippet-vars-dialog");
const snippets = () => PageState.workbench.snippets;
const connectedTab = () => {
  const tab = activeSession();
  return tab && tab.status === "connected" ? tab : null;
};

function copyToClipboard(text) {
  try {
    Promise.resolve(globalThis.navigator.clipboard.writeText(text)).catch(() => {});
  } catch {
    // no clipboard: the toast still says what happened
  }
}

function renderGroupFilter() {
  const select = requireElement("#snippet-group-filter");
  const groups = snippetGroups(snippets());
  PageState.snippetGroupFilter = effectiveGroupFilter(PageState.snippetGroupFilter, groups);
  const option = (value, text) => {
    const element = globalThis.document.createElement("option");
    element.value = value;
    element.textContent = text;
    return element;
  };
  select.replaceChildren(option("all", translate("sidebar.allGroups")), ...groups.map((group) => option(group, group)));
  select.value = PageState.snippetGroupFilter;
}

function cardMarkup(snippet) {
  const id = escapeHtml(snippet.id);
  const button = (attribute, iconName, title, extraClass = "") =>
    `<button type="button" class="icon-button${extraClass}" ${attribute}="${id}" title="${escapeHtml(title)}">${iconSvg(iconName)}</button>`;
  const group = String(snippet.group ?? "").trim();
  const variables = templateVariables(snippet.command);
  const keycap = snippet.shortcut ? `<kbd class="keycap">${escapeHtml(snippet.shortcut)}</kbd>` : "";
  const foot = snippet.description || variables.length > 0
    ? `<div class="snippet-card-foot"><span class="snippet-note">${escapeHtml(snippet.description ?? "")}</span>${
      variables.length > 0 ? `<span class="snippet-var-badge">${escapeHtml(variables.map((name) => `{${name}}`).join(" "))}</span>` : ""}</div>`
    : "";
  return `<article class="snippet-card" data-snippet-id="${id}">
  <div class="snippet-card-top">
    <div class="snippet-title-wrap"><strong class="snippet-name">${escapeHtml(snippet.name)}</strong>
    <span class="snippet-group-pill">${escapeHtml(group || translate("snippets.ungrouped"))}</span>${keycap}</div>
    <div class="snippet-actions">${button("data-snippet-fill", "terminal", translate("snippets.fillTitle"))}${
  button("data-snippet-run", "play", translate("snippets.runTitle"), " accent-subtle")}${
  button("data-snippet-edit", "edit", translate("common.edit"))}${button("data-snippet-del", "trash", translate("common.delete"))}</div>
  </div>
  <code class="snippet-code">${escapeHtml(snippet.command)}</code>${foot}
</article>`;
}

export function renderSnippets() {
  renderGroupFilter();
  const shown = visibleSnippets(snippets(), PageState.snippetGroupFilter, PageState.snippetSearch);
  requireElement("#snippet-list").innerHTML = shown.length === 0
    ? `<div class="empty-drawer">${translateHtml("snippets.empty")}</div>`
    : shown.map(cardMarkup).join("");
}

const form = () => requireElement("#snippet-form");

function hideForm() {
  form().classList.add("hidden");
  editingSnippetId = null;
}

export function openSnippets() {
  hideForm();
  requireElement("#snippet-search").value = PageState.snippetSearch;
  renderSnippets();
  if (!snippetsDialog().open) snippetsDialog().showModal();
}

function editSnippet(snippet) {
  editingSnippetId = snippet ? snippet.id : null;
  requireElement("#snippet-form-title").textContent =
    translate(snippet ? "snippets.formTitleEdit" : "snippets.formTitleNew");
  requireElement("#snippet-form-title").removeAttribute("data-i18n");
  requireElement("#snippet-name").value = snippet ? snippet.name : "";
  requireElement("#snippet-group").value = snippet ? snippet.group ?? "" : translate("snippets.groupDefault");
  requireElement("#snippet-shortcut").value = snippet && snippet.shortcut ? snippet.shortcut : "";
  requireElement("#snippet-desc").value = snippet ? snippet.description ?? "" : "";
  requireElement("#snippet-command").value = snippet ? snippet.command : "";
  form().classList.remove("hidden");
  requireElement("#snippet-name").focus();
}

function submitSnippetForm(event) {
  event.preventDefault();
  const fields = normalizeSnippetForm({
    name: requireElement("#snippet-name").value,
    group: requireElement("#snippet-group").value,
    shortcut: requireElement("#snippet-shortcut").value,
    description: requireElement("#snippet-desc").value,
    command: requireElement("#snippet-command").value,
  }, translate("snippets.groupDefault"));
  if (!fields) return;
  saveSnippet(snippets(), editingSnippetId, fields);
  hideForm();
  scheduleWorkbenchSave();
  renderSnippets();
  showToast(translate("snippets.saved"));
}

function deleteSnippet(snippet) {
  if (!globalThis.confirm(translate("snippets.delConfirm", { name: snippet.name }))) return;
  PageState.workbench.snippets = snippets().filter((item) => item.id !== snippet.id);
  scheduleWorkbenchSave();
  renderSnippets();
  showToast(translate("snippets.deleted"));
}

const varInputs = () => [...requireElement("#vars-fields").querySelectorAll("input[data-var-name]")];

function fieldValues() {
  const values = new Map();
  for (const input of varInputs()) values.set(input.getAttribute("data-var-name"), input.value);
  return values;
}

function refreshPreview() {
  if (!pendingSnippetRun) return;
  requireElement("#vars-preview").textContent = previewTemplate(pendingSnippetRun.snippet.command, fieldValues());
}

function askForVariables(snippet, execute, variables) {
  pendingSnippetRun = { snippet, execute };
  const title = requireElement("#vars-snippet-name");
  title.removeAttribute("data-i18n");
  title.textContent = snippet.name;
  const fields = requireElement("#vars-fields");
  fields.replaceChildren();
  for (const name of variables) {
    const label = globalThis.document.createElement("label");
    const caption = globalThis.document.createElement("span");
    caption.textContent = translate("vars.fieldLabel", { varTag: `{${name}}` });
    const input = globalThis.document.createElement("input");
    input.required = true;
    input.spellcheck = false;
    input.setAttribute("data-var-name", name);
    input.placeholder = translate("vars.fieldPlaceholder", { name });
    input.value = PageState.variableMemory.get(name) ?? "";
    input.addEventListener("input", refreshPreview);
    label.append(caption, input);
    fields.append(label);
  }
  refreshPreview();
  if (!varsDialog().open) varsDialog().showModal();
  const first = varInputs()[0];
  if (first) first.focus();
}

export async function runSnippet(snippet, execute) {
  const tab = connectedTab();
  if (!tab) {
    copyToClipboard(snippet.command);
    showToast(translate("snippets.copiedNoTerm"));
    return;
  }
  const variables = templateVariables(snippet.command);
  if (variables.length > 0) {
    askForVariables(snippet, execute, variables);
    return;
  }
  if (snippetsDialog().open) snippetsDialog().close();
  await sendToTerminal(tab, snippet.command, execute);
  tab.terminal.focus();
}

async function submitVariables(event) {
  event.preventDefault();
  if (!pendingSnippetRun) return;
  const { snippet, execute } = pendingSnippetRun;
  const values = fieldValues();
  for (const [name, value] of values) PageState.variableMemory.set(name, value);
  const command = fillTemplate(snippet.command, values);
  pendingSnippetRun = null;
  if (varsDialog().open) varsDialog().close();
  if (snippetsDialog().open) snippetsDialog().close();
  // The tab of this moment receives the command, not the one active when the
  // dialog opened.
  const tab = connectedTab();
  if (!tab) return;
  await sendToTerminal(tab, command, execute);
  tab.terminal.focus();
}

export function handleSnippetShortcut(event) {
  const shortcut = snippetShortcutOf(event);
  if (!shortcut) return false;
  const snippet = snippetForShortcut(snippets(), shortcut);
  if (!snippet) return false;
  event.preventDefault();
  runSnippet(snippet, true);
  return true;
}

const snippetById = (id) => snippets().find((snippet) => snippet.id === id);

function onListClick(event) {
  const actions = [
    ["data-snippet-fill", (snippet) => runSnippet(snippet, false)],
    ["data-snippet-run", (snippet) => runSnippet(snippet, true)],
    ["data-snippet-edit", editSnippet],
    ["data-snippet-del", deleteSnippet],
  ];
  for (const [attribute, act] of actions) {
    const element = event.target.closest(`[${attribute}]`);
    if (!element) continue;
    const snippet = snippetById(element.getAttribute(attribute));
    if (snippet) act(snippet);
    return;
  }
}

export function setupSnippets() {
  provideCollaborators({ openSnippets });
  const search = requireElement("#snippet-search");
  search.addEventListener("input", () => {
    PageState.snippetSearch = search.value;
    renderSnippets();
  });
  const groupFilter = requireElement("#snippet-group-filter");
  groupFilter.addEventListener("change", () => {
    PageState.snippetGroupFilter = groupFilter.value;
    renderSnippets();
  });
  requireElement("#new-snippet-btn").addEventListener("click", () => editSnippet(null));
  requireElement("#cancel-snippet-form").addEventListener("click", hideForm);
  form().addEventListener("submit", submitSnippetForm);
  requireElement("#snippet-list").addEventListener("click", onListClick);
  requireElement("#vars-form").addEventListener("submit", submitVariables);
  varsDialog().addEventListener("close", () => { pendingSnippetRun = null; });
  requireElement("#open-snippets").addEventListener("click", openSnippets);
  onLanguageChange(() => {
    if (snippetsDialog().open) renderSnippets();
  });
}
