// The files panel's and the editor's rules that need no page: remote path
// arithmetic, the permission field, the menu's items and place, the line
// endings a text area loses, and the listings that a burst of finished
// transfers asks for.

export function joinRemotePath(dir, name) {
  const base = String(dir ?? "").replace(/\/$/, "");
  return base === "" ? `/${name}` : `${base}/${name}`;
}

export function parentRemotePath(path) {
  if (path === "/") return "/";
  const parent = String(path ?? "").replace(/\/[^/]+\/?$/, "");
  return parent === "" ? "/" : parent;
}

export const OCTAL_PATTERN = /^[0-7]{3,4}$/;

// The field shows the access bits as three digits, and the special bits as a
// fourth in front when one of them is set, so that an unchanged apply keeps
// them (a sticky 1777 directory stays 1777).
export function chmodFieldText(mode) {
  const bits = Number(mode) & 0o7777;
  if (bits & 0o7000) return bits.toString(8).padStart(4, "0");
  return (bits & 0o777).toString(8).padStart(3, "0");
}

// Ticking a box keeps the special bits the field carried.
export function chmodModeAfterBoxes(fieldText, boxesMode) {
  const typed = String(fieldText ?? "").trim();
  const special = OCTAL_PATTERN.test(typed) ? Number.parseInt(typed, 8) & 0o7000 : 0;
  return special | (boxesMode & 0o777);
}

export function parseOctalField(text) {
  const typed = String(text ?? "").trim();
  return OCTAL_PATTERN.test(typed) ? Number.parseInt(typed, 8) : null;
}

const DIRECTORY_ITEMS = [
  ["open", "folder", "files.menuOpen"],
  ["download-dir", "download", "files.menuDownloadDir"],
  ["rename", "edit", "files.menuRename"],
  ["chmod", "sliders", "files.menuChmod"],
  ["copy-path", "copy", "files.menuCopyPath"],
  ["delete", "trash", "files.menuDeleteDir", true],
];
const FILE_ITEMS = [
  ["view", "eye", "files.menuView"],
  ["edit", "edit", "files.menuEdit"],
  ["download", "download", "files.menuDownload"],
  ["rename", "edit", "files.menuRename"],
  ["chmod", "sliders", "files.menuChmod"],
  ["copy-path", "copy", "files.menuCopyPath"],
  ["delete", "trash", "files.menuDeleteFile", true],
];
const EMPTY_AREA_ITEMS = [
  ["new-file", "plusFile", "files.menuNewFile"],
  ["new-dir", "plusFolder", "files.menuNewDir"],
  ["upload", "upload", "files.menuUpload"],
  ["upload-dir", "folder", "files.menuUploadDir"],
  ["dual-pane", "columns", "files.menuDualPane"],
  ["refresh", "refresh", "files.menuRefresh"],
];

// row: null for the empty area, else { isDir }.
export function contextMenuItems(row) {
  const items = row === null ? EMPTY_AREA_ITEMS : row.isDir ? DIRECTORY_ITEMS : FILE_ITEMS;
  return items.map(([action, icon, key, danger = false]) => ({ action, icon, key, danger }));
}

export function contextMenuPosition(x, y, viewportWidth, viewportHeight) {
  return { left: Math.min(x, viewportWidth - 196 - 8), top: Math.min(y, viewportHeight - 290) };
}

// A text area turns every CRLF into LF. A file whose lines all end in CRLF
// gets them back on save; mixed endings are left as the area holds them.
export function lineEndingOf(text) {
  const crlf = (String(text).match(/\r\n/g) || []).length;
  const lf = (String(text).match(/\n/g) || []).length;
  return crlf > 0 && crlf === lf ? "crlf" : "lf";
}

export function withLineEnding(text, ending) {
  const plain = String(text).replace(/\r\n/g, "\n");
  return ending === "crlf" ? plain.replace(/\n/g, "\r\n") : String(text);
}

// A drop position as page coordinates: the position's own conversion when it
// has one, else divided by the device pixel ratio.
export function dropPoint(position, ratio) {
  if (position && typeof position.toLogical === "function") return position.toLogical(ratio);
  const scale = ratio > 0 ? ratio : 1;
  return { x: Number(position?.x ?? 0) / scale, y: Number(position?.y ?? 0) / scale };
}

// Many requests, few runs. A request waits `gatherMs` for the ones that
// follow it, and on while `busy()` says that more are coming, but never
// longer than `longestMs` in all; the run then serves every request made
// meanwhile. Requests made while a run is under way bring one more run
// after it. So the transfers of one batch list their folder once when the
// batch is over, and a long batch lists it at most once every `longestMs`.
export function coalescedRunner(run, { gatherMs, longestMs = gatherMs, busy = () => false }, timers = globalThis) {
  let state = "idle";
  let again = false;
  let waited = 0;
  const begin = () => {
    state = "waiting";
    waited = 0;
    timers.setTimeout(tick, gatherMs);
  };
  function tick() {
    waited += gatherMs;
    if (busy() && waited < longestMs) timers.setTimeout(tick, gatherMs);
    else runNow();
  }
  async function runNow() {
    state = "running";
    try {
      await run();
    } catch {
      // the run shows its own failure
    }
    if (again) {
      again = false;
      begin();
    } else {
      state = "idle";
    }
  }
  return () => {
    if (state === "idle") begin();
    else if (state === "running") again = true;
  };
}
