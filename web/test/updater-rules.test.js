import { test } from "node:test";
import assert from "node:assert/strict";
import { translate } from "../src/i18n/index.js";
import { formatSize } from "../src/widgets/format.js";
import {
  AUTO_CHECK_DELAY_MS, CHECK_TIME_LIMIT_MS, createUpdaterFlow, dialogView, opensWithCheck, pillView,
} from "../src/views/settings/updater-rules.js";

// A clock of the test's own: timers run only when the test moves it.
function stubClock() {
  let now = 0;
  const timers = [];
  return {
    setTimer: (callback, ms) => timers.push({ at: now + ms, callback }),
    advance(ms) {
      now += ms;
      for (const timer of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(timer), 1);
        timer.callback();
      }
    },
    pending: () => timers.length,
  };
}

// A service whose calls wait until the test settles them.
function stubService() {
  const calls = [];
  const waiting = (name, args) => new Promise((resolve, reject) => calls.push({ name, args, resolve, reject }));
  return {
    calls,
    last: (name) => calls.filter((call) => call.name === name).at(-1),
    check: (timeoutMs) => waiting("check", { timeoutMs }),
    download: (handle, onEvent) => waiting("download", { handle, onEvent }),
    install: (handle) => waiting("install", { handle }),
    release: (handle) => { calls.push({ name: "release", args: { handle } }); },
  };
}

function setup({ inShell = true, dialogOpen = () => false } = {}) {
  const clock = stubClock();
  const service = stubService();
  const seen = { pills: 0, dialogs: 0, toasts: [], saves: 0, restarts: 0 };
  const flow = createUpdaterFlow({
    service,
    inShell: () => inShell,
    dialogOpen,
    translate,
    renderPill: () => { seen.pills += 1; },
    renderDialog: () => { seen.dialogs += 1; },
    toast: (text) => seen.toasts.push(text),
    saveWorkbenchNow: async () => { seen.saves += 1; },
    restart: async () => { seen.restarts += 1; },
    setTimer: clock.setTimer,
  });
  return { clock, service, seen, flow, model: flow.model };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const offer = (extra = {}) => ({ handle: 7, currentVersion: "1.3.3", version: "1.4.0", notes: "  Fixes\n", ...extra });
// Steps of the flow the tests pass through on the way to what they check.
async function foundRelease(setupResult, extra) {
  setupResult.flow.checkForUpdates(false);
  setupResult.service.last("check").resolve(offer(extra));
  await settle();
  return setupResult;
}
async function downloaded(setupResult) {
  setupResult.flow.downloadUpdate();
  setupResult.service.last("download").resolve();
  await settle();
  return setupResult;
}
const view = (model, sessionCount = 0) => dialogView(model, { translate, formatSize, sessionCount });

test("the automatic check runs 2.5 s after start-up and fails silently back to idle", async () => {
  const { clock, service, seen, flow, model } = setup();
  flow.scheduleAutomaticCheck(true);
  clock.advance(AUTO_CHECK_DELAY_MS - 1);
  assert.equal(service.calls.length, 0);
  clock.advance(1);
  assert.equal(model.state, "checking");
  assert.deepEqual(service.last("check").args, { timeoutMs: CHECK_TIME_LIMIT_MS });
  assert.equal(seen.dialogs, 0, "a silent check does not render the dialog");
  service.last("check").reject("网络请求失败：Could not resolve host");
  await settle();
  assert.equal(model.state, "idle");
  assert.equal(model.errorText, "");
  assert.equal(seen.dialogs, 0);
  assert.deepEqual(seen.toasts, []);
});

test("a silent check still running when the user opens the dialog reports its end there", async () => {
  let open = false;
  const { clock, service, seen, flow, model } = setup({ dialogOpen: () => open });
  flow.scheduleAutomaticCheck(true);
  clock.advance(AUTO_CHECK_DELAY_MS);
  open = true;
  assert.equal(opensWithCheck(model), false, "opening the dialog starts no second check");
  service.last("check").reject("网络请求失败：Could not resolve host: github.com");
  await settle();
  assert.equal(model.state, "error");
  assert.equal(model.errorText, "检查更新失败：网络请求失败：Could not resolve host: github.com");
  assert.equal(seen.dialogs, 1);
});

test("a check the user asked for fails loudly with the service's text", async () => {
  const { service, seen, flow, model } = setup();
  flow.checkForUpdates(false);
  assert.equal(seen.dialogs, 1);
  service.last("check").reject(new Error("网络请求超时"));
  await settle();
  assert.equal(model.state, "error");
  assert.equal(model.errorText, "检查更新失败：网络请求超时");
  const shown = view(model);
  assert.equal(shown.tone, "is-error");
  assert.deepEqual(shown.status, [{ text: "检查更新失败：网络请求超时", strong: false }]);
  assert.deepEqual(shown.buttons, { recheck: true, download: false, install: false });
  assert.ok(opensWithCheck(model), "opening the dialog again starts over");
});

test("the automatic check stays away when off, outside the shell, or once another check ran", async () => {
  for (const [enabled, inShell] of [[false, true], [true, false]]) {
    const { clock, service, flow } = setup({ inShell });
    flow.scheduleAutomaticCheck(enabled);
    clock.advance(AUTO_CHECK_DELAY_MS * 2);
    assert.equal(service.calls.length, 0);
  }
  const { clock, service, flow, model } = setup();
  flow.scheduleAutomaticCheck(true);
  flow.checkForUpdates(false);
  service.last("check").resolve(null);
  await settle();
  assert.equal(model.state, "up_to_date");
  clock.advance(AUTO_CHECK_DELAY_MS);
  assert.equal(service.calls.filter((call) => call.name === "check").length, 1);
});

test("a silent check that finds a release turns the pill and names it in a toast", async () => {
  const { clock, service, seen, flow, model } = setup();
  flow.scheduleAutomaticCheck(true);
  clock.advance(AUTO_CHECK_DELAY_MS);
  service.last("check").resolve(offer({ currentVersion: "v1.3.4" }));
  await settle();
  assert.equal(model.state, "available");
  assert.equal(model.currentVersion, "1.3.4");
  assert.deepEqual(pillView(model, translate), { text: "新版本 v1.4.0", hasUpdate: true });
  assert.deepEqual(seen.toasts, ["发现 Velkanter 新版本 v1.4.0，点击状态栏版本号即可更新"]);
  assert.equal(opensWithCheck(model), false, "the dialog shows the release without checking again");
  const shown = view(model);
  assert.equal(shown.latestVersion, "v1.4.0");
  assert.equal(shown.notes, "Fixes");
  assert.deepEqual(shown.status[0], { text: "发现可用新版本 v1.4.0", strong: true });
});

test("checks never overlap a check, a download or an installation", async () => {
  const { service, flow, model } = setup();
  flow.checkForUpdates(false);
  flow.checkForUpdates(false);
  assert.equal(service.calls.length, 1);
  service.last("check").resolve(offer());
  await settle();
  flow.downloadUpdate();
  flow.downloadUpdate();
  flow.checkForUpdates(false);
  assert.deepEqual(service.calls.map((call) => call.name), ["check", "download"]);
  assert.equal(model.state, "downloading");
});

test("a download of unknown length pulses at 35 % with only the received size", async () => {
  const { service, flow, model } = await foundRelease(setup());
  flow.downloadUpdate();
  const { onEvent, handle } = service.last("download").args;
  assert.equal(handle, 7);
  onEvent({ event: "started", contentLength: null });
  onEvent({ event: "progress", chunkLength: 1536 });
  let progress = view(model).progress;
  assert.deepEqual(progress, { width: "35%", indeterminate: true, text: "正在下载更新包… 1.5 KB" });
  onEvent({ event: "finished" });
  assert.equal(model.downloadedBytes, 1536, "without a total the count stays as received");

  const known = await foundRelease(setup());
  known.flow.downloadUpdate();
  const report = known.service.last("download").args.onEvent;
  report({ event: "started", contentLength: 4096 });
  report({ event: "progress", chunkLength: 1024 });
  progress = view(known.model).progress;
  assert.deepEqual(progress, { width: "25%", indeterminate: false, text: "正在下载更新包… 1.0 KB / 4.0 KB (25%)" });
  report({ event: "progress", chunkLength: 1000 });
  report({ event: "finished" });
  assert.equal(known.model.downloadedBytes, 4096);
});

test("the downloaded state counts every open tab in its warning; none open, no warning", async () => {
  const { service, flow, model } = await foundRelease(setup());
  await downloaded({ flow, service });
  assert.equal(model.state, "downloaded");
  assert.deepEqual(pillView(model, translate), { text: "更新就绪 v1.4.0", hasUpdate: true });
  assert.equal(view(model, 3).sessionWarning, "当前仍有 3 个活跃会话，安装重启后将自动断开。");
  assert.equal(view(model, 0).sessionWarning, null);
  assert.deepEqual(view(model).buttons, { recheck: false, download: false, install: true });
});

test("install saves first, then installs, then restarts; a failed install shows its text", async () => {
  const { service, seen, flow, model } = await foundRelease(setup());
  flow.installUpdate();
  assert.equal(service.last("install"), undefined, "nothing installs before the download");
  await downloaded({ flow, service });
  flow.installUpdate();
  await settle();
  assert.equal(model.state, "installing");
  assert.equal(seen.saves, 1);
  assert.deepEqual(view(model).progress, { width: "100%", indeterminate: false, text: "正在安装更新并重启 Velkanter…" });
  service.last("install").reject("当前用户无权写入程序文件 /opt/velkanter，更新未安装");
  await settle();
  assert.equal(model.state, "error");
  assert.equal(model.errorText, "安装更新失败：当前用户无权写入程序文件 /opt/velkanter，更新未安装");
  assert.equal(seen.restarts, 0);
  assert.equal(pillView(model, translate).hasUpdate, false);
  assert.deepEqual(view(model).buttons, { recheck: true, download: true, install: false });

  await downloaded({ flow, service });
  flow.installUpdate();
  await settle();
  service.last("install").resolve();
  await settle();
  assert.equal(seen.restarts, 1);
});

test("a failed download keeps the release and offers the download again", async () => {
  const { service, flow, model } = await foundRelease(setup());
  flow.downloadUpdate();
  service.last("download").reject("更新包签名校验失败");
  await settle();
  assert.equal(model.errorText, "下载更新失败：更新包签名校验失败");
  assert.equal(view(model).buttons.download, true);
  flow.checkForUpdates(false);
  await settle();
  assert.deepEqual(service.last("release").args, { handle: 7 }, "a new check lets go of the old record");
  assert.equal(model.pendingUpdate, null);
});

test("outside the shell only a check the user asked for says so", () => {
  const { service, seen, flow, model } = setup({ inShell: false });
  flow.checkForUpdates(true);
  assert.equal(model.state, "idle");
  flow.checkForUpdates(false);
  assert.equal(model.state, "error");
  assert.equal(model.errorText, translate("updater.previewUnsupported"));
  assert.equal(seen.dialogs, 1);
  assert.equal(service.calls.length, 0);
});

test("release notes and versions from the feed stay text, markup and all", async () => {
  const { service, flow, model } = setup();
  flow.checkForUpdates(false);
  const notes = "<img src=x onerror=alert(1)> & <b>bold</b>";
  service.last("check").resolve(offer({ version: "1.4.0<script>", notes }));
  await settle();
  const shown = view(model);
  assert.equal(shown.notes, notes);
  assert.equal(shown.latestVersion, "v1.4.0<script>");
  assert.equal(shown.status[0].text, "发现可用新版本 v1.4.0<script>");
  // The view's every field is a plain string that it sets as textContent.
  const strings = [shown.notes, shown.latestVersion, ...shown.status.map((line) => line.text)];
  assert.ok(strings.every((text) => typeof text === "string"));
});

test("empty notes show the fixed text; the idle pill shows the running version", () => {
  const { model } = setup();
  assert.deepEqual(pillView(model, translate), { text: "v1.3.3", hasUpdate: false });
  model.state = "available";
  model.pendingUpdate = { handle: 1, version: "1.4.0", notes: " \n " };
  assert.equal(view(model).notes, "该版本未附带详细更新日志。");
});
