// Strict element lookup and the escape helper for texts from outside the page.

export function requireElement(selector, root = globalThis.document) {
  const element = root.querySelector(selector);
  if (!element) throw new Error(`Missing expected element: ${selector}`);
  return element;
}

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(text) {
  return String(text ?? "").replace(/[&<>"']/g, (character) => ESCAPES[character]);
}
