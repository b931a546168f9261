#pragma once
// The user's Secret Service keyring (reached over D-Bus through libsecret),
// holding one secret per target name. Items carry the schema
// "com.velkanter.Credential" with the attributes "target" and "username".

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velkanter::platform {

enum class SecretFailureKind {
  NotFound,     // no item with that target
  NoAccess,     // no session bus, no keyring service, or the keyring is locked
  Platform,     // any other failure of the service
};

struct SecretFailure {
  SecretFailureKind kind;
  // The system's own message; empty for NotFound.
  std::string system_text;
};

template <class T>
using SecretResult = Result<T, SecretFailure>;

struct SecretItem {
  std::string_view target;
  std::string_view username;
  std::string_view secret;
};

// Looks the item up by target only and answers the stored bytes as they are.
SecretResult<std::string> read_secret_item(std::string_view target);

// Writes the item to the default collection, replacing one with the same
// target and user name.
SecretResult<void> write_secret_item(const SecretItem& item);

// Removes every item with the target; NotFound when there was none.
SecretResult<void> remove_secret_item(std::string_view target);

}  // namespace velkanter::platform
