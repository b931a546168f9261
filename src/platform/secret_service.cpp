#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace velkanter::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.velkanter.Credential",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  // The value's memory is wiped when it is released.
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using OwnedSecretValue = std::unique_ptr<SecretValue, SecretValueUnref>;

// Failures that mean the keyring cannot be reached at all, as opposed to a
// keyring that answered with an error.
bool is_access_failure(const GError& error) {
  if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
  if (error.domain == G_IO_ERROR) return error.code != G_IO_ERROR_DBUS_ERROR;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_BAD_ADDRESS:
      return true;
    default:
      return error.code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED &&
             error.code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
  }
}

Unexpected<SecretFailure> failure_from(OwnedError error) {
  const SecretFailureKind kind =
      is_access_failure(*error) ? SecretFailureKind::NoAccess : SecretFailureKind::Platform;
  return {SecretFailure{kind, error->message != nullptr ? error->message : ""}};
}

Unexpected<SecretFailure> not_found() { return {SecretFailure{SecretFailureKind::NotFound, {}}}; }

}  // namespace

SecretResult<std::string> read_secret_item(std::string_view target) {
  const std::string target_text(target);
  GError* raw_error = nullptr;
  OwnedSecretValue value(secret_password_lookup_binary_sync(
      credential_schema(), nullptr, &raw_error, "target", target_text.c_str(), nullptr));
  OwnedError error(raw_error);
  if (error) return failure_from(std::move(error));
  if (!value) return not_found();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

SecretResult<void> write_secret_item(const SecretItem& item) {
  const std::string target(item.target);
  const std::string username(item.username);
  // Stored with its length, so a secret holding a zero byte is kept whole.
  const gchar* bytes = item.secret.empty() ? "" : item.secret.data();
  OwnedSecretValue value(
      secret_value_new(bytes, static_cast<gssize>(item.secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value.get(), nullptr,
      &raw_error, "target", target.c_str(), "username", username.c_str(), nullptr);
  OwnedError error(raw_error);
  if (error) return failure_from(std::move(error));
  if (!stored) {
    return Unexpected<SecretFailure>{
        SecretFailure{SecretFailureKind::Platform, "the keyring did not store the item"}};
  }
  return {};
}

SecretResult<void> remove_secret_item(std::string_view target) {
  const std::string target_text(target);
  GError* raw_error = nullptr;
  const gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &raw_error,
                                                      "target", target_text.c_str(), nullptr);
  OwnedError error(raw_error);
  if (error) return failure_from(std::move(error));
  if (!removed) return not_found();
  return {};
}

}  // namespace velkanter::platform
