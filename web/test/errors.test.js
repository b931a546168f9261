import { test } from "node:test";
import assert from "node:assert/strict";
import { errorText, needsSecretPrompt } from "../src/bridge/errors.js";

test("errorText rewrites by the first matching rule, else shows the text unchanged", () => {
  const cases = [
    ["No matching entry found in secure storage", "此连接尚未保存登录密码，请输入密码后继续"],
    ["此连接尚未保存登录密码，请输入密码后继续", "此连接尚未保存登录密码，请输入密码后继续"],
    ["SSH 错误：The key is encrypted", "此私钥已加密，请输入私钥口令后继续"],
    ["私钥口令不正确，请重新输入", "私钥口令不正确，请重新输入"],
    ["SSH 错误：Authentication denied (publickey)", "用户名或密码不正确，请重新输入"],
    ["No matching entry found; Authentication failed", "此连接尚未保存登录密码，请输入密码后继续"],
    ["本地文件错误：No such file or directory (os error 2)", "本地文件错误：No such file or directory (os error 2)"],
    ["command connect missing required key profileId", "command connect missing required key profileId"],
    [new Error("desktop shell not available"), "Error: desktop shell not available"],
    [42, "42"],
  ];
  for (const [input, shown] of cases) assert.equal(errorText(input), shown, String(input));
});

test("needsSecretPrompt asks for what the auth kind needs", () => {
  const cases = [
    ["password", "用户名或密码不正确，请重新输入", true],
    ["private_key", "用户名或密码不正确，请重新输入", false],
    ["private_key", "此私钥已加密，请输入私钥口令后继续", true],
    ["private_key", "私钥口令不正确，请重新输入", true],
    ["password", "No matching entry found", true],
    ["password", "SSH 错误：timed out", false],
  ];
  for (const [kind, error, expected] of cases) assert.equal(needsSecretPrompt(kind, error), expected, `${kind} ${error}`);
});
