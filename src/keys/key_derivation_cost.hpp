#pragma once
// Ceilings on the work that an encrypted key file may ask of its key
// derivation. The work is the file's to choose, so a crafted file could keep
// a thread busy for hours before any passphrase is tried; such a file is
// refused from its header alone.

#include <optional>
#include <string>
#include <string_view>

namespace velkanter::keys {

// For an OpenSSH key: the reason the derivation named in its header asks for
// too much ("bcrypt" with more rounds than the ceiling), or none. Options
// that cannot be read are left to the key reader.
std::optional<std::string> openssh_derivation_fault(std::string_view kdf, std::string_view kdf_options);

// For PEM text: the reason the first encrypted PKCS#8 key in it asks for too
// much (PBKDF2 or PKCS#12 iterations, scrypt's cost times block size times
// parallelism), or none. Text that does not parse is left to the key reader.
std::optional<std::string> pkcs8_derivation_fault(std::string_view pem_text);

}  // namespace velkanter::keys
