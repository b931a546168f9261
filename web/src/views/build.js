// A small element builder for the views. Texts always go in as text nodes, so
// names, hosts, tags and server output can never become markup; only the
// page's own icons are inserted as markup.

import { iconSvg } from "../widgets/icons.js";

function applyAttribute(element, name, value) {
  if (value === undefined || value === null || value === false) return;
  if (name === "class") element.className = value;
  else if (name === "text") element.textContent = String(value);
  else if (name === "title") element.title = String(value);
  else element.setAttribute(name, value === true ? "" : String(value));
}

// h("button", { class: "x", "data-fav": id }, child, "text", ...)
export function h(tag, attributes = {}, ...children) {
  const element = globalThis.document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) applyAttribute(element, name, value);
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    element.append(typeof child === "string" ? globalThis.document.createTextNode(child) : child);
  }
  return element;
}

// The page's own icon, as an element.
export function icon(name) {
  const holder = globalThis.document.createElement("span");
  holder.innerHTML = iconSvg(name);
  return holder.firstElementChild || holder;
}
