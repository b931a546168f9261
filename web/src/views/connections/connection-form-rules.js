// The connection form's rules without the document: the fields' constraints,
// tags, the per-connection time limit, and what a submit sends and stores.

export const NAME_MAX = 60;
export const GROUP_MAX = 30;
export const TIMEOUT_MIN = 3;
export const TIMEOUT_MAX = 120;

// Commas, full-width commas, blanks and empty pieces all fall away.
export function parseTags(text) {
  return String(text ?? "")
    .split(/[,，]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export function tagsText(tags) {
  return Array.isArray(tags) ? tags.join(", ") : "";
}

// The stored limit: a finite number of at least 3, capped at 120; anything
// else (the empty field included) means "use the setting".
export function storedTimeout(fieldText) {
  const text = String(fieldText ?? "").trim();
  const value = text === "" ? 0 : Number(text);
  if (!Number.isFinite(value) || value < TIMEOUT_MIN) return null;
  return Math.min(value, TIMEOUT_MAX);
}

// How the field shows a stored limit: empty for none and for 0.
export function timeoutFieldText(stored) {
  return stored === null || stored === undefined || stored === 0 ? "" : String(stored);
}

export function authFieldsFor(kind, editing) {
  const key = kind === "private_key";
  return { passwordHidden: key, keyHidden: !key, passwordRequired: !key && !editing };
}

const isWholeNumberText = (text) => /^[+-]?\d+$/.test(text.trim());

// The field that stops a submit, in the form's order, or null. `values` holds
// the controls' texts; `badInput` names number fields holding text the web
// view could not read as a number. These are the web view's own constraints,
// so that it can point at the field: a text field of blanks is not empty to
// it, and goes to the native side, whose refusal the error line shows.
export function firstInvalidField(values, { editing = false, badInput = [] } = {}) {
  const text = (name) => String(values[name] ?? "");
  const empty = (name) => text(name) === "";
  const blank = (name) => text(name).trim() === "";
  const kind = values.auth === "private_key" ? "private_key" : "password";
  if (empty("name") || text("name").length > NAME_MAX) return "name";
  if (text("group").length > GROUP_MAX) return "group";
  if (empty("host")) return "host";
  if (badInput.includes("port") || blank("port") || !isWholeNumberText(text("port"))) return "port";
  const port = Number(text("port"));
  if (port < 1 || port > 65535) return "port";
  if (empty("username")) return "username";
  if (badInput.includes("timeout")) return "timeout";
  if (!blank("timeout")) {
    if (!isWholeNumberText(text("timeout"))) return "timeout";
    const timeout = Number(text("timeout"));
    if (timeout < TIMEOUT_MIN || timeout > TIMEOUT_MAX) return "timeout";
  }
  if (authFieldsFor(kind, editing).passwordRequired && text("password") === "") return "password";
  return null;
}

export function buildDraft(values) {
  const auth = values.auth === "private_key" ? "private_key" : "password";
  const keyPath = String(values.private_key_path ?? "");
  return {
    draft: {
      name: String(values.name ?? ""),
      host: String(values.host ?? ""),
      port: Number(values.port),
      username: String(values.username ?? ""),
      auth,
      private_key_path: keyPath === "" ? null : keyPath,
    },
    // Only the secret of the chosen kind goes out; the hidden field's text is
    // never sent.
    secret: (auth === "private_key" ? values.private_key_passphrase : values.password) || null,
  };
}

export function buildMeta(values, previousMeta) {
  return {
    group: String(values.group ?? "").trim(),
    tags: parseTags(values.tags),
    favorite: Boolean(values.favorite),
    sort_order: previousMeta && Number.isInteger(previousMeta.sort_order) ? previousMeta.sort_order : 0,
    connect_timeout_secs: storedTimeout(values.timeout),
    auto_reconnect: Boolean(values.auto_reconnect),
  };
}

// The form's values when editing a stored profile.
export function valuesForProfile(profile, meta) {
  return {
    name: profile.name ?? "",
    host: profile.host ?? "",
    port: String(profile.port ?? 22),
    username: profile.username ?? "",
    auth: profile.auth === "private_key" ? "private_key" : "password",
    private_key_path: profile.private_key_path ?? "",
    group: meta.group ?? "",
    tags: tagsText(meta.tags),
    timeout: timeoutFieldText(meta.connect_timeout_secs),
    favorite: Boolean(meta.favorite),
    auto_reconnect: meta.auto_reconnect === null || meta.auto_reconnect === undefined
      ? true : Boolean(meta.auto_reconnect),
  };
}
