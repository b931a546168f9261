// The page's start-up, in its fixed order. Views plug their set-up functions
// in through `views`; a view that is not there yet is skipped. Everything the
// steps need is passed in, so that the order can be checked without a page.

const ignore = () => {};

// A failed subscription must not keep the later steps (and with them the
// connection list) from running.
async function subscribeQuietly(subscribe) {
  try {
    await subscribe();
  } catch {
    // the page runs on without that event
  }
}

const call = async (fn, ...args) => (fn ? fn(...args) : undefined);

export async function runStartupSequence(deps) {
  const { bridge, events, state, views = {} } = deps;

  deps.renderPageSkeleton();
  deps.installSelectWidget();

  await call(views.setupWindowControls);
  events.onAppCloseRequested(views.onAppCloseRequested || ignore).catch(ignore);

  await Promise.all([
    deps.restoreWorkbench(),
    bridge.elevationStatus().then((status) => {
      state.isElevated = Boolean(status.is_elevated);
      state.uacSplitToken = Boolean(status.uac_split_token);
      state.canDeelevate = Boolean(status.can_deelevate);
    }, ignore),
  ]);

  await call(views.setupAdminPill);

  bridge.syncTrayLanguage(deps.currentLanguage()).catch(ignore);
  deps.onLanguageChange(() => {
    bridge.syncTrayLanguage(deps.currentLanguage()).catch(ignore);
  });

  await call(views.setupConnectionDialogs);
  await call(views.wireViewHelpers);
  await call(views.setupSidebar);
  await call(views.setupMetricsPanel);

  await call(views.setupFilesPanel);
  await subscribeQuietly(() => events.onDragDrop(views.onDragDrop || ignore));

  try {
    const list = await bridge.listTransfers();
    state.transfers.clear();
    for (const item of list) state.transfers.set(item.id, item);
  } catch {
    // the queue fills from its events
  }
  await call(views.renderTransfers);
  await subscribeQuietly(() => events.onTransferEvent(views.onTransferEvent || ignore));

  await call(views.setupDualPane);
  await call(views.setupOpsViews);

  await subscribeQuietly(() => events.onSessionEvent(views.onSessionEvent || ignore));
  await subscribeQuietly(() => events.onSessionWarning(views.onSessionWarning || ignore));

  await call(views.setupDialogsAndTools);
  await call(views.wireQuickButtons);
  await call(views.installShortcuts);

  try {
    const profiles = await bridge.listConnections();
    state.connections.clear();
    for (const profile of profiles) state.connections.set(profile.id, profile);
    await call(views.renderSidebar);
  } catch (error) {
    deps.showToast(deps.rawErrorText(error), true);
  }
}
