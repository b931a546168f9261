#pragma once
// Private keys read from the user's key files for one public-key
// authentication. The key lives only as long as the PrivateKey that owns it.

#include <libssh/libssh.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter::keys {

// Owns one decoded private key of the SSH library; freeing it also wipes the
// key material the library holds.
class PrivateKey {
 public:
  explicit PrivateKey(ssh_key key) : key_(key) {}
  PrivateKey(PrivateKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  // The library handle, still owned by this object.
  ssh_key get() const { return key_; }
  enum ssh_keytypes_e type() const;
  bool is_rsa() const;

 private:
  ssh_key key_ = nullptr;
};

// Reads the whole file as UTF-8 text and decodes it: OpenSSH, PEM (PKCS#1,
// SEC1, PKCS#8 plain or encrypted) or PuTTY (.ppk versions 2 and 3). An
// absent or empty passphrase means none.
// Failures:
//   Credential "私钥读取失败：<system text>" when the file cannot be opened or
//     read, "私钥读取失败：stream did not contain valid UTF-8" for other bytes;
//   PassphraseRequired for an encrypted key without a passphrase;
//   PassphraseInvalid when a passphrase was given and the key does not
//     decrypt with it;
//   Credential "私钥读取失败：<reader text>" for anything else undecodable.
AppResult<PrivateKey> read_private_key(const std::filesystem::path& path,
                                       const std::optional<std::string>& passphrase);

// The decoding step of read_private_key, for text already in memory.
AppResult<PrivateKey> decode_private_key(std::string_view text,
                                         const std::optional<std::string>& passphrase);

}  // namespace velkanter::keys
