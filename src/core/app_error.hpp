#pragma once
// The one error type of the native side, and its forms for the page and for
// start-up failure messages.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <system_error>

#include "core/result.hpp"
#include "core/host_key_info.hpp"

namespace velkanter {

// The order is the kind's index; do not reorder.
enum class ErrorKind {
  Validation,
  Storage,
  Credential,
  PasswordRequired,
  PassphraseRequired,
  PassphraseInvalid,
  AuthenticationFailed,
  Ssh,
  Sftp,
  SessionNotFound,
  HostKeyConfirmation,
  Io,
};

class AppError {
 public:
  static AppError validation(std::string text) { return {ErrorKind::Validation, std::move(text)}; }
  static AppError storage(std::string text) { return {ErrorKind::Storage, std::move(text)}; }
  static AppError credential(std::string text) { return {ErrorKind::Credential, std::move(text)}; }
  static AppError password_required() { return {ErrorKind::PasswordRequired, {}}; }
  static AppError passphrase_required() { return {ErrorKind::PassphraseRequired, {}}; }
  static AppError passphrase_invalid() { return {ErrorKind::PassphraseInvalid, {}}; }
  static AppError authentication_failed() { return {ErrorKind::AuthenticationFailed, {}}; }
  static AppError ssh(std::string text) { return {ErrorKind::Ssh, std::move(text)}; }
  static AppError sftp(std::string text) { return {ErrorKind::Sftp, std::move(text)}; }
  static AppError session_not_found() { return {ErrorKind::SessionNotFound, {}}; }
  static AppError host_key_confirmation(HostKeyInfo info);
  static AppError io(std::string text) { return {ErrorKind::Io, std::move(text)}; }

  ErrorKind kind() const { return kind_; }
  // The payload text of a text kind; empty for the fixed kinds.
  const std::string& text() const { return text_; }
  const std::optional<HostKeyInfo>& host_key() const { return host_key_; }

  bool operator==(const AppError&) const = default;

 private:
  AppError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::optional<HostKeyInfo> host_key_;
};

template <class T>
using AppResult = Result<T, AppError>;

inline Unexpected<AppError> fail(AppError error) { return {std::move(error)}; }

// The user text of the error.
std::string display_app_error(const AppError& error);

// What the page receives as the rejection of its command call.
nlohmann::ordered_json error_to_json(const AppError& error);

// Diagnostic form used in start-up failure messages.
std::string debug_app_error(const AppError& error);

// An operating-system error becomes Storage carrying the system's text.
AppError storage_error_from_io(const std::error_code& code);
// Same text, for callers that report Io (files the user chose).
AppError io_error_from_os(const std::error_code& code);
// The system's ordinary text for an error: "<message> (os error <code>)".
std::string os_error_text(const std::error_code& code);
// errno of the calling thread as an error code.
std::error_code last_os_error();

}  // namespace velkanter
