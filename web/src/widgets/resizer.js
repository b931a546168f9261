// A drag handle that sets a side panel's width, leaving the terminal beside
// it at least 300 px unless the panel's minimum forbids.

const TERMINAL_RESERVE_PX = 300;

export function resizedWidth({ startWidth, startX, pointerX, direction, minWidth, maxWidth, availableWidth }) {
  const delta = (pointerX - startX) * direction;
  const upper = Math.max(minWidth, Math.min(maxWidth, availableWidth - TERMINAL_RESERVE_PX));
  return Math.max(minWidth, Math.min(upper, startWidth + delta));
}

export function attachPanelResizer({ resizer, panel, direction, minWidth, maxWidth, getAvailableWidth, onFinish }) {
  resizer.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    const start = {
      startX: event.clientX,
      startWidth: panel.getBoundingClientRect().width,
      availableWidth: getAvailableWidth(),
      direction, minWidth, maxWidth,
    };
    const move = (moveEvent) => {
      panel.style.width = `${resizedWidth({ ...start, pointerX: moveEvent.clientX })}px`;
    };
    const finish = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", finish);
      window.removeEventListener("pointercancel", finish);
      if (onFinish) onFinish();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", finish);
    window.addEventListener("pointercancel", finish);
  });
}
