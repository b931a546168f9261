#pragma once
// Release signatures in the minisign format: the public key as the base64
// text of its two-line key file, signature files of four lines, Ed25519
// over the file itself ("Ed") or over its BLAKE2b-512 digest ("ED"), and the
// global signature that binds the trusted comment to the file's signature.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velkanter::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignedForm { WholeFile, Blake2bDigest };

struct MinisignSignature {
  SignedForm form = SignedForm::WholeFile;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: the base64 text of the public key file ("untrusted
// comment: ..." and the key line). An empty text means no key.
Result<MinisignPublicKey, std::string> read_public_key(std::string_view configured);

// A signature file's text, as minisign writes it.
Result<MinisignSignature, std::string> read_signature(std::string_view file_text);

// Succeeds only when the key id matches, the file's signature verifies and
// the trusted comment's signature verifies.
Result<void, std::string> verify_signature(std::string_view file, const MinisignSignature& signature,
                                           const MinisignPublicKey& key);

}  // namespace velkanter::updater
