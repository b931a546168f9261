// The page script's entry: runs once when the web view loads /index.html.

import "@xterm/xterm/css/xterm.css";
import "./styles/index.css";

import { CommandBridge, onAppCloseRequested, onDragDrop, onSessionEvent, onSessionWarning, onTransferEvent }
  from "./bridge/commands.js";
import { installTestHook } from "./bridge/shell.js";
import { currentLanguage, onLanguageChange } from "./i18n/index.js";
import { renderPageSkeleton } from "./layout/skeleton.js";
import { PageState, restoreWorkbench } from "./state/page-state.js";
import { runStartupSequence } from "./startup.js";
import { showToast } from "./ui/toast.js";
import { installSelectWidget } from "./widgets/select.js";
import { views } from "./views/index.js";
import { loadTerminalWidget } from "./terminal/widget.js";

installTestHook(window);

// The start-up list failure shows the native text as it is, without the
// rewrites of errorText.
const rawErrorText = (error) => (typeof error === "string" ? error : String(error));

runStartupSequence({
  bridge: CommandBridge,
  events: { onAppCloseRequested, onDragDrop, onSessionEvent, onSessionWarning, onTransferEvent },
  state: PageState,
  views,
  renderPageSkeleton: () => renderPageSkeleton(document),
  installSelectWidget: () => installSelectWidget(document),
  restoreWorkbench,
  currentLanguage,
  onLanguageChange,
  showToast,
  rawErrorText,
});

// The terminal library is not needed for the first paint. It loads a little
// after the page has loaded, when the start-up's own work is done, so that
// the first terminal need not wait for it; a tab opened before waits.
const TERMINAL_PRELOAD_DELAY_MS = 1000;
window.addEventListener("load", () => {
  setTimeout(() => loadTerminalWidget().catch(() => {}), TERMINAL_PRELOAD_DELAY_MS);
}, { once: true });
