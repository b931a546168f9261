/*
 * Turns an AppError into three forms: a Chinese message for the user, the JSON the page receives
 * as a rejection, and a diagnostic text. The JSON is the user message itself, except for a host
 * key confirmation, which becomes an object with the key's details. Operating-system errors enter
 * as an error_code, gain their text and number in os_error_text and are wrapped as a storage or io
 * error.
 */
#include "core/app_error.hpp"

#include <cerrno>
#include <cstdio>

namespace velkanter {

AppError AppError::host_key_confirmation(HostKeyInfo info) {
  AppError error{ErrorKind::HostKeyConfirmation, {}};
  error.host_key_ = std::move(info);
  return error;
}

// Kinds with a fixed sentence ignore the text, and validation shows its text without a prefix.
std::string display_app_error(const AppError& error) {
  const std::string& text = error.text();
  switch (error.kind()) {
    case ErrorKind::Validation: return text;
    case ErrorKind::Storage: return "本地存储错误：" + text;
    case ErrorKind::Credential: return "凭据错误：" + text;
    case ErrorKind::PasswordRequired: return "此连接尚未保存登录密码，请输入密码后继续";
    case ErrorKind::PassphraseRequired: return "此私钥已加密，请输入私钥口令后继续";
    case ErrorKind::PassphraseInvalid: return "私钥口令不正确，请重新输入";
    case ErrorKind::AuthenticationFailed: return "用户名或密码不正确，请重新输入";
    case ErrorKind::Ssh: return "SSH 错误：" + text;
    case ErrorKind::Sftp: return "SFTP 错误：" + text;
    case ErrorKind::SessionNotFound: return "会话不存在或已关闭";
    case ErrorKind::HostKeyConfirmation: return "服务器主机密钥需要确认";
    case ErrorKind::Io: return "本地文件错误：" + text;
  }
  return text;
}

nlohmann::ordered_json error_to_json(const AppError& error) {
  // A confirmation error without key details falls back to the plain message.
  if (error.kind() != ErrorKind::HostKeyConfirmation || !error.host_key()) {
    return display_app_error(error);
  }
  const HostKeyInfo& info = *error.host_key();
  // The page has always received these members sorted by key.
  nlohmann::json object = nlohmann::json::object();
  object["code"] = info.code;
  object["algorithm"] = info.algorithm;
  object["fingerprint"] = info.fingerprint;
  object["host_key"] = info.host_key;
  object["changed"] = info.changed;
  // Null, not left out, when no earlier fingerprint is given.
  object["previous_fingerprint"] =
      info.previous_fingerprint ? nlohmann::json(*info.previous_fingerprint) : nlohmann::json();
  // ordered_json keeps the order it parses, so going through the sorted dump puts algorithm first
  // and code third, whatever the order of the assignments above.
  return nlohmann::ordered_json::parse(object.dump());
}

namespace {

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Validation: return "Validation";
    case ErrorKind::Storage: return "Storage";
    case ErrorKind::Credential: return "Credential";
    case ErrorKind::PasswordRequired: return "PasswordRequired";
    case ErrorKind::PassphraseRequired: return "PassphraseRequired";
    case ErrorKind::PassphraseInvalid: return "PassphraseInvalid";
    case ErrorKind::AuthenticationFailed: return "AuthenticationFailed";
    case ErrorKind::Ssh: return "Ssh";
    case ErrorKind::Sftp: return "Sftp";
    case ErrorKind::SessionNotFound: return "SessionNotFound";
    case ErrorKind::HostKeyConfirmation: return "HostKeyConfirmation";
    case ErrorKind::Io: return "Io";
  }
  return "Unknown";
}

// Must agree with the factories that take a text: a text kind left out here would lose its text in
// the debug form.
bool has_text_payload(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Validation:
    case ErrorKind::Storage:
    case ErrorKind::Credential:
    case ErrorKind::Ssh:
    case ErrorKind::Sftp:
    case ErrorKind::Io:
      return true;
    default:
      return false;
  }
}

// Quoted, with escapes for quotes, backslashes and control characters;
// other characters (Chinese included) stay as they are.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control characters
  // below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// A storage error with the text disk full reads Storage("disk full"), a closed session just
// SessionNotFound.
std::string debug_app_error(const AppError& error) {
  std::string out = kind_name(error.kind());
  if (has_text_payload(error.kind())) return out + "(" + quoted(error.text()) + ")";
  if (error.kind() == ErrorKind::HostKeyConfirmation && error.host_key()) {
    const HostKeyInfo& info = *error.host_key();
    out += "(HostKeyInfo { code: " + quoted(info.code) + ", algorithm: " + quoted(info.algorithm) +
           ", fingerprint: " + quoted(info.fingerprint) + ", host_key: " + quoted(info.host_key) +
           ", changed: " + (info.changed ? "true" : "false") + ", previous_fingerprint: " +
           (info.previous_fingerprint ? "Some(" + quoted(*info.previous_fingerprint) + ")" : "None") +
           " })";
  }
  return out;
}

// On Linux, ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

AppError storage_error_from_io(const std::error_code& code) {
  return AppError::storage(os_error_text(code));
}

AppError io_error_from_os(const std::error_code& code) { return AppError::io(os_error_text(code)); }

// Must run right after the failing call, before another one can change errno.
std::error_code last_os_error() { return {errno, std::generic_category()}; }

}  // namespace velkanter
