// The connect dialog's rules without the document: which case a discovered
// host key is, and the labels of the secret entry.

export function hostKeyCase(info) {
  const known = info.code === "host_key_known";
  if (known) {
    return { known, title: "host.verifiedTitle", notice: "host.verifiedNotice", acceptOnce: "host.connect", saveDisabled: true };
  }
  if (info.changed) {
    return {
      known, title: "host.changedTitle", notice: "host.changedNotice",
      noticeParams: { fp: info.previous_fingerprint ?? "" }, acceptOnce: "host.acceptOnce", saveDisabled: false,
    };
  }
  return { known, title: "host.title", notice: "host.unknownNotice", acceptOnce: "host.acceptOnce", saveDisabled: false };
}

export function secretLabels(authKind) {
  if (authKind === "private_key") {
    return { label: "host.keyPassphrase", placeholder: "host.keyPassphrasePlaceholder", remember: "host.rememberPassphrase" };
  }
  return { label: "host.loginPwd", placeholder: "host.loginPwdPlaceholder", remember: "host.rememberPwd" };
}

// The arguments of `connect` for the last discovery; an empty secret field
// sends null so that the native side falls back to the saved credential.
export function connectArguments(discovered, remember, typedSecret, savePassword) {
  return {
    profileId: discovered.profile.id,
    hostKey: discovered.key.host_key,
    remember: Boolean(remember),
    password: typedSecret === "" || typedSecret === undefined || typedSecret === null ? null : typedSecret,
    savePassword: Boolean(savePassword),
  };
}
