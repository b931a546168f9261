#include "store/credentials.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "platform/secret_service.hpp"

namespace velkanter::store {
namespace {

using platform::SecretFailure;
using platform::SecretFailureKind;

constexpr std::string_view bad_encoding_text = "Data is not UTF-8 encoded";

AppError limit_error(std::string_view attribute, std::size_t limit) {
  return AppError::credential("Attribute '" + std::string(attribute) +
                              "' is longer than platform limit of " + std::to_string(limit) +
                              " chars");
}

AppError credential_error(const SecretFailure& failure) {
  switch (failure.kind) {
    case SecretFailureKind::NotFound:
      return AppError::credential("No matching entry found in secure storage");
    case SecretFailureKind::NoAccess:
      return AppError::credential("Couldn't access platform secure storage: " + failure.system_text);
    case SecretFailureKind::Platform:
      break;
  }
  return AppError::credential("Platform secure storage failure: " + failure.system_text);
}

AppResult<CredentialEntry> entry_for(std::string_view profile_id, std::string_view service) {
  // The user name is checked first; an id that passes it keeps the target
  // far below its own limit.
  if (profile_id.size() > max_credential_username_bytes) {
    return fail(limit_error("username", max_credential_username_bytes));
  }
  CredentialEntry entry;
  entry.target.reserve(profile_id.size() + 1 + service.size());
  entry.target.append(profile_id).append(".").append(service);
  if (entry.target.size() > max_credential_target_bytes) {
    return fail(limit_error("target", max_credential_target_bytes));
  }
  entry.username = profile_id;
  return entry;
}

// Number of UTF-16 code units of UTF-8 text; none when it is not UTF-8.
// Keyring items and accepted secrets are far below the 32-bit offsets used.
std::optional<std::size_t> utf16_length(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t units = 0;
  for (std::int32_t offset = 0; offset < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return std::nullopt;
    units += U16_LENGTH(c);
  }
  return units;
}

// Answers the secret, none for a missing entry, or the entry's failure;
// `unreachable` tells a keyring out of reach from one that answered.
AppResult<std::optional<std::string>> read_entry(const CredentialEntry& entry, bool& unreachable) {
  auto read = platform::read_secret_item(entry.target);
  if (!read) {
    if (read.error().kind == SecretFailureKind::NotFound) return std::optional<std::string>{};
    unreachable = read.error().kind == SecretFailureKind::NoAccess;
    return fail(credential_error(read.error()));
  }
  if (!utf16_length(*read)) return fail(AppError::credential(std::string(bad_encoding_text)));
  return std::optional<std::string>(std::move(*read));
}

}  // namespace

AppResult<CredentialEntry> credential_entry(std::string_view profile_id) {
  return entry_for(profile_id, credential_service);
}

AppResult<CredentialEntry> legacy_credential_entry(std::string_view profile_id) {
  return entry_for(profile_id, legacy_credential_service);
}

namespace {

// load_secret, noting whether a failure was the keyring out of reach.
AppResult<std::string> load_secret_noting_reach(std::string_view profile_id, bool& unreachable) {
  auto current = credential_entry(profile_id);
  if (!current) return fail(std::move(current).error());
  auto found = read_entry(*current, unreachable);
  if (!found) return fail(std::move(found).error());
  if (found->has_value()) return std::move(**found);

  auto legacy = legacy_credential_entry(profile_id);
  if (!legacy) return fail(std::move(legacy).error());
  auto found_legacy = read_entry(*legacy, unreachable);
  if (!found_legacy) return fail(std::move(found_legacy).error());
  if (found_legacy->has_value()) return std::move(**found_legacy);
  return fail(AppError::password_required());
}

// With optional true, a missing or empty secret is none.
AppResult<std::optional<std::string>> optional_secret_of(AppResult<std::string> secret, bool optional) {
  if (!secret) {
    if (optional && secret.error().kind() == ErrorKind::PasswordRequired) {
      return std::optional<std::string>{};
    }
    return fail(std::move(secret).error());
  }
  if (optional && secret->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(*secret));
}

}  // namespace

AppResult<std::string> load_secret(std::string_view profile_id) {
  bool unreachable = false;
  return load_secret_noting_reach(profile_id, unreachable);
}

AppResult<LoginSecret> load_login_secret(std::string_view profile_id, bool optional) {
  bool unreachable = false;
  auto secret = load_secret_noting_reach(profile_id, unreachable);
  if (!secret && optional && unreachable) return LoginSecret{std::nullopt, std::move(secret).error()};
  auto chosen = optional_secret_of(std::move(secret), optional);
  if (!chosen) return fail(std::move(chosen).error());
  return LoginSecret{std::move(*chosen), std::nullopt};
}

AppResult<std::optional<std::string>> load_optional_secret(std::string_view profile_id,
                                                           bool optional) {
  return optional_secret_of(load_secret(profile_id), optional);
}


AppResult<void> store_secret(std::string_view profile_id, std::string_view secret) {
  auto entry = credential_entry(profile_id);
  if (!entry) return fail(std::move(entry).error());
  // Each UTF-16 code unit takes at most three UTF-8 bytes, so longer text
  // cannot fit whatever it holds.
  if (secret.size() > 3 * (max_secret_utf16_bytes / 2)) {
    return fail(limit_error("password encoded as UTF-16", max_secret_utf16_bytes));
  }
  const std::optional<std::size_t> units = utf16_length(secret);
  if (!units) return fail(AppError::credential(std::string(bad_encoding_text)));
  if (*units * 2 > max_secret_utf16_bytes) {
    return fail(limit_error("password encoded as UTF-16", max_secret_utf16_bytes));
  }
  auto written = platform::write_secret_item({entry->target, entry->username, secret});
  if (!written) return fail(credential_error(written.error()));
  return {};
}

AppResult<void> delete_secret(std::string_view profile_id) {
  auto legacy = legacy_credential_entry(profile_id);
  if (!legacy) return fail(std::move(legacy).error());
  // The legacy entry is only cleaned up; whether that worked does not matter.
  (void)platform::remove_secret_item(legacy->target);

  auto current = credential_entry(profile_id);
  if (!current) return fail(std::move(current).error());
  auto removed = platform::remove_secret_item(current->target);
  if (!removed && removed.error().kind != SecretFailureKind::NotFound) {
    return fail(credential_error(removed.error()));
  }
  return {};
}

}  // namespace velkanter::store
