/*
 * Checks, character for character, the texts an AppError turns into: the message shown to the
 * user, the JSON form and the debug form, and also how a std::error_code becomes an AppError.
 * Errors are built through their factory functions and compared with literals, so a changed word,
 * key order or escape fails. Plain errors become a JSON string equal to their display text, while
 * a host key confirmation becomes an object.
 */
#include "core/app_error.hpp"

#include <gtest/gtest.h>

namespace velkanter {
namespace {

TEST(AppErrorTest, DisplayTextsAndJsonOfEveryKind) {
  struct Case {
    AppError error;
    const char* display;
  };
  const Case cases[] = {
      {AppError::validation(""), ""},
      {AppError::validation("名称、主机和用户名不能为空"), "名称、主机和用户名不能为空"},
      {AppError::storage("x"), "本地存储错误：x"},
      {AppError::credential("y"), "凭据错误：y"},
      {AppError::password_required(), "此连接尚未保存登录密码，请输入密码后继续"},
      {AppError::passphrase_required(), "此私钥已加密，请输入私钥口令后继续"},
      {AppError::passphrase_invalid(), "私钥口令不正确，请重新输入"},
      {AppError::authentication_failed(), "用户名或密码不正确，请重新输入"},
      {AppError::ssh("连接已断开，请重新连接"), "SSH 错误：连接已断开，请重新连接"},
      {AppError::sftp("no such file"), "SFTP 错误：no such file"},
      {AppError::session_not_found(), "会话不存在或已关闭"},
      {AppError::io("disk full"), "本地文件错误：disk full"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_app_error(c.error), c.display);
    EXPECT_EQ(error_to_json(c.error), nlohmann::ordered_json(c.display));
  }
}

TEST(AppErrorTest, HostKeyConfirmationIsAnObjectSortedByKey) {
  HostKeyInfo info{"host_key_confirmation", "ssh-ed25519", "SHA256:abc", "ssh-ed25519 AAAA", false,
                   std::nullopt};
  const auto error = AppError::host_key_confirmation(info);
  EXPECT_EQ(display_app_error(error), "服务器主机密钥需要确认");
  // The dumped text is compared, not the parsed value, so key order counts: "code" is the first
  // field of the struct but comes third here.
  EXPECT_EQ(error_to_json(error).dump(),
            R"({"algorithm":"ssh-ed25519","changed":false,"code":"host_key_confirmation",)"
            R"("fingerprint":"SHA256:abc","host_key":"ssh-ed25519 AAAA","previous_fingerprint":null})");
  info.changed = true;
  info.previous_fingerprint = "SHA256:old";
  EXPECT_EQ(error_to_json(AppError::host_key_confirmation(info))["previous_fingerprint"],
            "SHA256:old");
  // Unlike the JSON, the debug form keeps the order of the struct's fields and wraps the optional
  // in Some(...).
  EXPECT_EQ(debug_app_error(AppError::host_key_confirmation(info)),
            R"(HostKeyConfirmation(HostKeyInfo { code: "host_key_confirmation", algorithm: "ssh-ed25519", )"
            R"(fingerprint: "SHA256:abc", host_key: "ssh-ed25519 AAAA", changed: true, )"
            R"(previous_fingerprint: Some("SHA256:old") }))");
}

TEST(AppErrorTest, DebugForm) {
  EXPECT_EQ(debug_app_error(AppError::password_required()), "PasswordRequired");
  // Quotes and the newline come out escaped, while the next case shows that non-ASCII text stays
  // readable.
  EXPECT_EQ(debug_app_error(AppError::storage("a \"b\"\n")), R"(Storage("a \"b\"\n"))");
  EXPECT_EQ(debug_app_error(AppError::io("中文")), "Io(\"中文\")");
}

TEST(AppErrorTest, MissingFileBecomesStorageWithTheSystemText) {
  const auto error = storage_error_from_io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(error.kind(), ErrorKind::Storage);
  // The number in brackets is the raw errno value, 2 for ENOENT on Linux.
  EXPECT_EQ(display_app_error(error), "本地存储错误：No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velkanter
