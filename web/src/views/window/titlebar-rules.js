// The title bar's rules without the document: the close setting and the
// administrator pill with its relaunch dialog.

// "tray" and "exit" act at once; anything else asks.
export function closeActionOf(setting) {
  return setting === "tray" || setting === "exit" ? setting : "ask";
}

export function adminPillView(isElevated, canDeelevate) {
  if (!isElevated) return { labelKey: "titlebar.adminLaunch", titleKey: "titlebar.adminLaunchTitle" };
  if (canDeelevate) return { labelKey: "titlebar.adminActive", titleKey: "titlebar.adminSwitchStandardTitle" };
  return { labelKey: "titlebar.adminSystem", titleKey: "titlebar.adminSystemTitle" };
}

// What pressing the pill shows: the relaunch dialog's texts, or only a toast
// when the rights cannot be dropped.
export function relaunchDialogView(isElevated, canDeelevate, openTabs) {
  if (isElevated && !canDeelevate) return { toastKey: "titlebar.adminSystemLockedNotify" };
  const some = openTabs > 0;
  if (!isElevated) {
    return {
      mode: "admin", eyebrow: "UAC ELEVATION", titleKey: "titlebar.adminRelaunchTitle",
      descKey: some ? "titlebar.adminRelaunchDesc" : "titlebar.adminRelaunchZeroDesc",
      buttonKey: "titlebar.adminRelaunchBtn", count: openTabs,
    };
  }
  return {
    mode: "standard", eyebrow: "STANDARD MODE", titleKey: "titlebar.standardRelaunchTitle",
    descKey: some ? "titlebar.standardRelaunchDesc" : "titlebar.standardRelaunchZeroDesc",
    buttonKey: "titlebar.standardRelaunchBtn", count: openTabs,
  };
}
