// The text a user sees for a failed command. The four rewrites match the
// native side's authentication texts by substring, so their wording is part
// of the contract with the native side.

const REWRITES = [
  [["No matching entry found", "尚未保存登录密码"], "此连接尚未保存登录密码，请输入密码后继续"],
  [["此私钥已加密", "The key is encrypted"], "此私钥已加密，请输入私钥口令后继续"],
  [["私钥口令不正确"], "私钥口令不正确，请重新输入"],
  [["认证失败", "Authentication"], "用户名或密码不正确，请重新输入"],
];

function rawText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return String(error);
  if (error !== null && typeof error === "object") {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

export function errorText(error) {
  const text = rawText(error);
  for (const [needles, shown] of REWRITES) {
    if (needles.some((needle) => text.includes(needle))) return shown;
  }
  return text;
}

export function needsSecretPrompt(authKind, error) {
  const text = errorText(error);
  if (authKind === "private_key") return text.includes("私钥") && text.includes("口令");
  return text.includes("密码");
}
