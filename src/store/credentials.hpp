#pragma once
// Saved login secrets: at most one per connection profile (the password, or
// the key file's passphrase), kept in the user's keyring and never in a file.
// Entries written under the earlier service name are still read and deleted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter::store {

inline constexpr std::string_view credential_service = "Velkanter/connection";
inline constexpr std::string_view legacy_credential_service = "Glenvarrow/connection";

// Limits of the stored form, in bytes.
inline constexpr std::size_t max_credential_target_bytes = 32767;
inline constexpr std::size_t max_credential_username_bytes = 513;
inline constexpr std::size_t max_secret_utf16_bytes = 2560;

// One keyring entry: target "<profile id>.<service>", user name the id.
struct CredentialEntry {
  std::string target;
  std::string username;
};

// Credential with the limit text when the id makes the entry too long.
AppResult<CredentialEntry> credential_entry(std::string_view profile_id);
AppResult<CredentialEntry> legacy_credential_entry(std::string_view profile_id);

// The saved secret (an empty one included) of the current entry, else of the
// legacy entry; PasswordRequired when neither exists, Credential otherwise.
AppResult<std::string> load_secret(std::string_view profile_id);

// With optional true (key profiles) a missing or empty secret is none; with
// optional false this is load_secret.
AppResult<std::optional<std::string>> load_optional_secret(std::string_view profile_id,
                                                           bool optional);

// What a login gets from the keyring.
struct LoginSecret {
  std::optional<std::string> secret;
  // Set when the keyring could not be reached for a secret that may be
  // absent: the failure, for the login to answer should it need a secret
  // after all (a key that turns out to be encrypted).
  std::optional<AppError> unreachable;
};

// load_optional_secret, except that with optional true a keyring out of
// reach (no Secret Service, no bus, a locked keyring) counts as no entry.
AppResult<LoginSecret> load_login_secret(std::string_view profile_id, bool optional);

// Writes the current entry, replacing an earlier one; the legacy entry stays.
AppResult<void> store_secret(std::string_view profile_id, std::string_view secret);

// Removes the legacy and the current entry; a missing entry is no failure.
AppResult<void> delete_secret(std::string_view profile_id);

}  // namespace velkanter::store
