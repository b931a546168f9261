// The custom select widget: every select keeps owning its value and options,
// while a trigger button and a menu of our own replace its look.

import { escapeHtml } from "./dom.js";
import { iconSvg } from "./icons.js";
import { onLanguageChange } from "../i18n/index.js";

const EMPTY_LABEL = "请选择";
let installed = false;
let openMenu = null;

export function selectLabel(select) {
  const options = [...select.options];
  const chosen = options.find((option) => option.selected) ||
    options[select.selectedIndex] || options[0];
  const text = chosen ? chosen.textContent.trim() : "";
  return text === "" ? EMPTY_LABEL : text;
}

function wrapperOf(select) {
  const parent = select.parentElement;
  return parent && parent.classList.contains("ui-select") ? parent : null;
}

export function syncSelect(select) {
  const wrapper = wrapperOf(select);
  if (!wrapper) return;
  const trigger = wrapper.querySelector(".ui-select-trigger");
  if (!trigger) return;
  trigger.querySelector(".ui-select-value").textContent = selectLabel(select);
  trigger.disabled = select.disabled;
}

export function enhanceSelect(select) {
  if (select.getAttribute("data-ui-enhanced") === "1") {
    syncSelect(select);
    return;
  }
  const doc = select.ownerDocument;
  const wrapper = doc.createElement("div");
  wrapper.className = "ui-select";
  if (select.classList.contains("dual-quick-select")) wrapper.classList.add("is-dual-quick");
  if (select.closest(".alert-rule-row")) wrapper.classList.add("is-compact");
  if (select.closest(".fwd-form")) wrapper.classList.add("is-fwd-kind");

  const trigger = doc.createElement("button");
  trigger.type = "button";
  trigger.className = "ui-select-trigger";
  trigger.setAttribute("aria-haspopup", "listbox");
  trigger.setAttribute("aria-expanded", "false");
  const label = select.getAttribute("aria-label") || select.getAttribute("title");
  if (label) trigger.setAttribute("aria-label", label);
  trigger.innerHTML = `<span class="ui-select-value"></span>${iconSvg("chevronDown")}`;

  select.parentNode.insertBefore(wrapper, select);
  wrapper.appendChild(select);
  wrapper.appendChild(trigger);
  select.classList.add("ui-select-native");
  select.tabIndex = -1;
  select.setAttribute("aria-hidden", "true");
  select.setAttribute("data-ui-enhanced", "1");
  syncSelect(select);

  trigger.addEventListener("click", (event) => {
    event.preventDefault();
    openSelectMenu(select, trigger);
  });
  trigger.addEventListener("keydown", (event) => {
    if (["ArrowDown", "ArrowUp", "Enter", " "].includes(event.key)) {
      event.preventDefault();
      openSelectMenu(select, trigger);
    }
  });
  select.addEventListener("change", () => syncSelect(select));
}

export function closeSelectMenu() {
  if (!openMenu) return;
  const { menu, trigger, cleanup } = openMenu;
  openMenu = null;
  cleanup();
  trigger.setAttribute("aria-expanded", "false");
  trigger.classList.remove("is-open");
  menu.remove();
}

function buildMenu(select, doc) {
  const menu = doc.createElement("div");
  menu.className = "ui-select-menu";
  menu.setAttribute("role", "listbox");
  menu.innerHTML = [...select.options].map((option) => {
    const selected = option.value === select.value;
    const text = escapeHtml(option.textContent.trim());
    return `<button type="button" class="ui-select-option${selected ? " is-selected" : ""}" role="option"` +
      ` aria-selected="${selected}" data-value="${escapeHtml(option.value)}"${option.disabled ? " disabled" : ""}>` +
      `<span class="ui-select-opt-text">${text}</span>` +
      `${selected ? '<span class="ui-select-check" aria-hidden="true">✓</span>' : ""}</button>`;
  }).join("");
  return menu;
}

function placeMenu(menu, trigger, win) {
  const box = trigger.getBoundingClientRect();
  const width = Math.max(box.width, 136);
  menu.style.minWidth = `${width}px`;
  menu.style.maxWidth = `${Math.min(win.innerWidth - 16, Math.max(width, 320))}px`;
  const wanted = Math.min(260, menu.scrollHeight + 4);
  const below = win.innerHeight - box.bottom - 10;
  const above = box.top - 10;
  if (below < wanted && above > below) {
    menu.style.top = "";
    menu.style.bottom = `${win.innerHeight - box.top + 5}px`;
    menu.style.maxHeight = `${Math.max(120, Math.min(260, above))}px`;
  } else {
    menu.style.bottom = "";
    menu.style.top = `${box.bottom + 5}px`;
    menu.style.maxHeight = `${Math.max(120, Math.min(260, below))}px`;
  }
  const left = Math.max(8, Math.min(box.left, win.innerWidth - menu.getBoundingClientRect().width - 8));
  menu.style.left = `${left}px`;
}

function choose(select, trigger, value) {
  const changed = value !== select.value;
  select.value = value;
  syncSelect(select);
  closeSelectMenu();
  trigger.focus();
  if (changed) select.dispatchEvent(new Event("change", { bubbles: true }));
}

export function openSelectMenu(select, trigger) {
  const wasThis = openMenu !== null && openMenu.select === select;
  closeSelectMenu();
  if (wasThis || select.disabled || select.options.length === 0) return;

  const doc = select.ownerDocument;
  const win = doc.defaultView;
  const menu = buildMenu(select, doc);
  const host = trigger.closest("dialog[open]") || doc.body;
  host.appendChild(menu);
  placeMenu(menu, trigger, win);
  trigger.setAttribute("aria-expanded", "true");
  trigger.classList.add("is-open");
  const selected = menu.querySelector(".is-selected");
  if (selected) selected.scrollIntoView({ block: "nearest" });

  menu.addEventListener("click", (event) => {
    const option = event.target.closest(".ui-select-option");
    if (option && !option.disabled) choose(select, trigger, option.getAttribute("data-value"));
  });

  const enabledOptions = () => [...menu.querySelectorAll(".ui-select-option:not([disabled])")];
  const onPointer = (event) => {
    if (!menu.contains(event.target) && !trigger.contains(event.target)) closeSelectMenu();
  };
  const onResize = () => closeSelectMenu();
  const onScroll = (event) => {
    if (event.target !== menu) closeSelectMenu();
  };
  const onKey = (event) => {
    const options = enabledOptions();
    if (options.length === 0) return;
    const index = options.indexOf(doc.activeElement);
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closeSelectMenu();
      trigger.focus();
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      options[index < 0 ? 0 : (index + 1) % options.length].focus();
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      options[index < 0 ? options.length - 1 : (index - 1 + options.length) % options.length].focus();
    } else if (event.key === "Enter" && index >= 0) {
      event.preventDefault();
      choose(select, trigger, options[index].getAttribute("data-value"));
    }
  };
  doc.addEventListener("pointerdown", onPointer, true);
  win.addEventListener("resize", onResize);
  doc.addEventListener("scroll", onScroll, true);
  doc.addEventListener("keydown", onKey, true);
  openMenu = {
    menu, trigger, select,
    cleanup: () => {
      doc.removeEventListener("pointerdown", onPointer, true);
      win.removeEventListener("resize", onResize);
      doc.removeEventListener("scroll", onScroll, true);
      doc.removeEventListener("keydown", onKey, true);
    },
  };
}

function patchValueProperty(win) {
  const proto = win.HTMLSelectElement.prototype;
  const descriptor = Object.getOwnPropertyDescriptor(proto, "value");
  if (!descriptor || !descriptor.set) return;
  Object.defineProperty(proto, "value", {
    configurable: true,
    enumerable: descriptor.enumerable,
    get() { return descriptor.get.call(this); },
    set(value) {
      descriptor.set.call(this, value);
      if (this.getAttribute("data-ui-enhanced") === "1") syncSelect(this);
    },
  });
}

export function installSelectWidget(doc = globalThis.document) {
  if (installed) return;
  installed = true;
  patchValueProperty(doc.defaultView);
  doc.querySelectorAll("select").forEach(enhanceSelect);
  const observer = new doc.defaultView.MutationObserver((records) => {
    for (const record of records) {
      const target = record.target;
      if (target.nodeName === "SELECT") { syncSelect(target); continue; }
      const owner = target.nodeType === 1 ? target.closest("select") :
        target.parentElement && target.parentElement.closest("select");
      if (owner) { syncSelect(owner); continue; }
      for (const node of record.addedNodes) {
        if (node.nodeType !== 1) continue;
        if (node.nodeName === "SELECT") enhanceSelect(node);
        node.querySelectorAll("select").forEach(enhanceSelect);
      }
    }
  });
  observer.observe(doc.body, { childList: true, subtree: true, characterData: true });
  onLanguageChange(() => doc.querySelectorAll("select").forEach(syncSelect));
}
