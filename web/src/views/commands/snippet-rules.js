// The snippets' rules without the document: template variables, filling,
// groups, the shown list, saving with one holder per shortcut, and the
// Alt+digit keys.

const VARIABLE = /\{([a-zA-Z0-9_.-]+)\}/g;

export function templateVariables(template) {
  const names = [];
  for (const match of String(template ?? "").matchAll(VARIABLE)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
  return names;
}

const valueOf = (values, name) => {
  if (values instanceof Map) return values.has(name) ? values.get(name) : undefined;
  if (values && Object.prototype.hasOwnProperty.call(values, name)) return values[name];
  return undefined;
};

// A replacement function, so that "$&" or "$1" in a value stays literal text.
export function fillTemplate(template, values) {
  return String(template ?? "").replace(VARIABLE, (whole, name) => {
    const value = valueOf(values, name);
    return value === undefined ? whole : String(value);
  });
}

// The preview shows a variable's own "{name}" while its field is empty.
export function previewTemplate(template, values) {
  const filled = new Map();
  for (const name of templateVariables(template)) {
    const value = valueOf(values, name);
    if (value !== undefined && value !== "") filled.set(name, value);
  }
  return fillTemplate(template, filled);
}

export function snippetGroups(snippets) {
  const groups = [];
  for (const snippet of snippets || []) {
    const group = String(snippet.group ?? "").trim();
    if (group !== "" && !groups.includes(group)) groups.push(group);
  }
  return groups;
}

export function effectiveGroupFilter(filter, groups) {
  return filter !== "all" && groups.includes(filter) ? filter : "all";
}

export function visibleSnippets(snippets, groupFilter, search) {
  const query = String(search ?? "").trim().toLowerCase();
  return (snippets || []).filter((snippet) => {
    if (groupFilter !== "all" && String(snippet.group ?? "").trim() !== groupFilter) return false;
    if (query === "") return true;
    const haystack = [snippet.name, snippet.command, snippet.group, snippet.description ?? ""].join(" ").toLowerCase();
    return haystack.includes(query);
  });
}

export function snippetId(nowMs = Date.now(), random = Math.random) {
  return `snip-${nowMs}-${random().toString(36).slice(2, 7)}`;
}

// The form's fields as saved, or null when the name or the command is blank.
export function normalizeSnippetForm({ name, group, shortcut, description, command }, defaultGroup) {
  const fields = {
    name: String(name ?? "").trim(),
    group: String(group ?? "").trim() || defaultGroup,
    shortcut: shortcut ? String(shortcut) : null,
    description: String(description ?? "").trim() || null,
    command: String(command ?? "").trim(),
  };
  return fields.name === "" || fields.command === "" ? null : fields;
}

// Saves in place: an edit of a snippet that is gone changes nothing, a new
// snippet goes to the front. A chosen shortcut leaves every other holder.
export function saveSnippet(snippets, editingId, fields, nowMs = Date.now(), random = Math.random) {
  const updatedAt = Math.floor(nowMs / 1000);
  const target = editingId ? snippets.find((snippet) => snippet.id === editingId) : null;
  if (editingId && !target) return null;
  if (fields.shortcut) {
    for (const snippet of snippets) {
      if (snippet !== target && snippet.shortcut === fields.shortcut) snippet.shortcut = null;
    }
  }
  if (target) {
    Object.assign(target, fields, { updated_at: updatedAt });
    return target;
  }
  const created = { id: snippetId(nowMs, random), ...fields, updated_at: updatedAt };
  snippets.unshift(created);
  return created;
}

// "Alt+1" to "Alt+9" for Alt with a digit and no other modifier, else null.
export function snippetShortcutOf(event) {
  if (!event || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  const key = String(event.key ?? "");
  return /^[1-9]$/.test(key) ? `Alt+${key}` : null;
}

export function snippetForShortcut(snippets, shortcut) {
  return (snippets || []).find((snippet) => snippet.shortcut === shortcut) || null;
}
