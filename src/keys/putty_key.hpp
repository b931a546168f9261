#pragma once
// PuTTY private key files (versions 2 and 3), which the SSH library cannot
// read: decoded here and handed on as an unencrypted OpenSSH private key.

#include <optional>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter::keys {

bool is_putty_key_file(std::string_view text);

// The key as OpenSSH private-key text. Failures: PassphraseRequired for an
// encrypted file without a passphrase, PassphraseInvalid when the passphrase
// does not verify, Credential for anything the reader cannot use.
// An absent passphrase means none; an unencrypted file ignores it.
AppResult<std::string> putty_key_to_openssh(std::string_view text,
                                            std::optional<std::string_view> passphrase);

}  // namespace velkanter::keys
