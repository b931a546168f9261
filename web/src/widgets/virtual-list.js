// A long list of rows of one fixed height, of which only the rows in view
// (and a few beyond, so that a quick scroll shows no gap) are in the
// document. A folder of 10,000 entries is then drawn as some thirty rows,
// while the scroller is as tall as all of them, so that its scroll bar, the
// wheel and the keys move as through the whole list.
//
// The rows sit in one sizer element, each at its own offset, in the order
// of the list, so that Tab walks them in order and reaching the last drawn
// row's button scrolls the next ones into the document. A row that holds the
// focus stays while it is out of view, so the focus is not lost to a scroll.

import { currentLanguage } from "../i18n/index.js";

const DEFAULT_OVERSCAN = 8;

// The rows to draw, [first, end), for a scroller scrolled `offset` pixels
// past the list's top and `viewHeight` pixels tall.
export function rowWindow(offset, viewHeight, rowHeight, count, overscan = DEFAULT_OVERSCAN) {
  if (count <= 0 || rowHeight <= 0) return { first: 0, end: 0 };
  const top = Math.max(0, offset);
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const end = Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + overscan);
  return { first: Math.min(first, end), end };
}

// An item's row is built from its fields and the page's language alone, so
// two items with the same fields make the same row in the same language.
const sameFields = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

// `scroller` is the element that scrolls; `makeRow(item, index)` builds one
// row element. The list takes the scroller's content over on `show` and lets
// go of it on `detach` (when the caller shows an empty line or an error
// instead).
export function createVirtualList(scroller, { rowHeight, makeRow, overscan = DEFAULT_OVERSCAN }) {
  const doc = scroller.ownerDocument;
  const sizer = doc.createElement("div");
  sizer.className = "virtual-rows";
  sizer.style.position = "relative";
  let items = [];
  let drawn = new Map();
  let drawnLanguage = currentLanguage();
  let attached = false;

  const holdsFocus = (row) => row.contains(doc.activeElement);

  function place(row, index) {
    row.style.position = "absolute";
    row.style.left = "0";
    row.style.right = "0";
    row.style.top = `${index * rowHeight}px`;
    row.style.height = `${rowHeight}px`;
    return row;
  }

  function draw() {
    if (!attached || sizer.parentNode !== scroller) return;
    const offset = scroller.scrollTop - sizer.offsetTop;
    const { first, end } = rowWindow(offset, scroller.clientHeight, rowHeight, items.length, overscan);
    const kept = new Map();
    let focused = null;
    for (const [index, row] of drawn) {
      if (index >= first && index < end) kept.set(index, row);
      else if (holdsFocus(row)) focused = { index, row };
      else row.remove();
    }
    // Rows go in by their index; a focused row kept above the window stays
    // before them.
    let anchor = focused && focused.index < first ? focused.row : null;
    for (let index = first; index < end; index += 1) {
      let row = kept.get(index);
      if (!row) {
        row = place(makeRow(items[index], index), index);
        kept.set(index, row);
        if (anchor) anchor.after(row);
        else sizer.prepend(row);
      }
      anchor = row;
    }
    if (focused) kept.set(focused.index, focused.row);
    drawn = kept;
  }

  function clearRows() {
    for (const row of drawn.values()) row.remove();
    drawn = new Map();
  }

  scroller.addEventListener("scroll", draw, { passive: true });
  // A list filled while hidden has no height yet: it draws once it has one,
  // and again whenever its height changes.
  if (typeof globalThis.ResizeObserver === "function") new globalThis.ResizeObserver(draw).observe(scroller);

  return {
    // Shows these items in place of whatever the scroller held. A drawn row
    // whose item is unchanged stays as it is: listing the same folder again
    // (after a transfer, or the other pane's) builds and paints only the rows
    // that changed.
    show(next) {
      const before = items;
      const sameLanguage = drawnLanguage === currentLanguage();
      items = next;
      drawnLanguage = currentLanguage();
      for (const [index, row] of drawn) {
        if (sameLanguage && index < items.length && sameFields(before[index], items[index])) continue;
        row.remove();
        drawn.delete(index);
      }
      sizer.style.height = `${items.length * rowHeight}px`;
      if (!attached || sizer.parentNode !== scroller) scroller.replaceChildren(sizer);
      attached = true;
      draw();
    },
    // The caller takes the scroller's content back.
    detach() {
      attached = false;
      clearRows();
    },
    // Draws the rows again (their texts may have changed).
    redraw() {
      clearRows();
      draw();
    },
    items: () => items,
  };
}
