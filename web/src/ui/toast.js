// The single toast and the status bar's global status line. Texts go in as
// plain text: they often carry server output or error details.

const HIDE_AFTER_MS = { error: 6500, plain: 3500 };
let hideTimer = null;

export function showToast(text, isError = false, doc = globalThis.document) {
  const toast = doc && doc.getElementById("toast");
  if (!toast) return;
  toast.textContent = String(text ?? "");
  toast.classList.toggle("error", Boolean(isError));
  toast.classList.add("visible");
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    toast.classList.remove("visible");
  }, isError ? HIDE_AFTER_MS.error : HIDE_AFTER_MS.plain);
}

export function setGlobalStatus(text, doc = globalThis.document) {
  const line = doc && doc.getElementById("global-status");
  if (line) line.textContent = String(text ?? "");
}
