/*
 * Reads a base64 public key file and a four-line signature file into fixed-size structs, then
 * checks file bytes against them with OpenSSL's Ed25519. Both readers test prefixes and exact
 * decoded lengths first, so the slicing at fixed offsets stays in bounds. verify_signature
 * compares the key IDs, then checks the signature over the file or its digest, then the global
 * one. Until that last check passes, a trusted comment that was read proves nothing.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "ops/remote_output.hpp"
#include "core/ssh_wire.hpp"

namespace velkanter::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm tag, key ID, then the key: 42 bytes once decoded. A signature line has the same layout
// with 64 bytes at the end, 74 in all.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

constexpr const char* kNoKey = "未配置更新签名公钥，无法校验更新包";
constexpr const char* kKeyUnreadable = "更新签名公钥格式无效";
constexpr const char* kSignatureUnreadable = "更新包签名格式无效";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Demands the exact length, since copy_bytes and the substr calls below rely on it; a shorter or
// longer line counts as unreadable, just like bad base64.
std::optional<std::string> decoded_of_size(std::string_view base64, std::size_t size) {
  auto bytes = wire::decode_base64(base64);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Copies N bytes without a bounds check, so from must hold at least N.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// signature must point to 64 bytes. The digest argument is null because Ed25519 does its own
// hashing and takes the message in one call. A result other than 1, errors included, counts as not
// verified.
bool ed25519_verifies(const MinisignPublicKey& key, const std::uint8_t* signature,
                      std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature, 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Gives the 64 raw digest bytes, not hex, because those bytes are the message that was signed.
std::optional<std::string> blake2b512(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()),
                 &length, EVP_blake2b512(), nullptr) != 1 ||
      length != 64) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

Result<MinisignPublicKey, std::string> read_public_key(std::string_view configured) {
  if (configured.empty()) return unexpected(std::string(kNoKey));
  const auto file = wire::decode_base64(configured);
  if (!file) return unexpected(std::string(kKeyUnreadable));
  // Base64 occurs twice: the outer layer gives the key file's text, and its second line is base64
  // again.
  const auto lines = ops::split_lines(*file);
  if (lines.size() < 2 || !starts_with(lines[0], kUntrustedPrefix)) {
    return unexpected(std::string(kKeyUnreadable));
  }
  const auto key_line = decoded_of_size(lines[1], kKeyLineBytes);
  if (!key_line || key_line->substr(0, 2) != "Ed") return unexpected(std::string(kKeyUnreadable));
  MinisignPublicKey key;
  copy_bytes(std::string_view(*key_line).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*key_line).substr(10, 32), key.key);
  return key;
}

Result<MinisignSignature, std::string> read_signature(std::string_view file_text) {
  const auto lines = ops::split_lines(file_text);
  if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix)) {
    return unexpected(std::string(kSignatureUnreadable));
  }
  const auto signature_line = decoded_of_size(lines[1], kSignatureLineBytes);
  const auto global_line = decoded_of_size(lines[3], 64);
  if (!signature_line || !global_line) return unexpected(std::string(kSignatureUnreadable));
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  if (algorithm == "Ed") {
    signature.form = SignedForm::WholeFile;
  } else if (algorithm == "ED") {
    signature.form = SignedForm::Blake2bDigest;
  } else {
    return unexpected(std::string("更新包签名算法不受支持"));
  }
  copy_bytes(std::string_view(*signature_line).substr(2, 8), signature.key_id);
  copy_bytes(std::string_view(*signature_line).substr(10, 64), signature.signature);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(*global_line, signature.global_signature);
  return signature;
}

Result<void, std::string> verify_signature(std::string_view file, const MinisignSignature& signature,
                                           const MinisignPublicKey& key) {
  if (signature.key_id != key.key_id) {
    return unexpected(std::string("更新包签名的密钥 ID 与配置的公钥不符"));
  }
  // Declared outside the branch because signed_bytes may view it until the check below.
  std::optional<std::string> digest;
  std::string_view signed_bytes = file;
  if (signature.form == SignedForm::Blake2bDigest) {
    digest = blake2b512(file);
    if (!digest) return unexpected(std::string("无法计算更新包的 BLAKE2b-512 摘要"));
    signed_bytes = *digest;
  }
  if (!ed25519_verifies(key, signature.signature.data(), signed_bytes)) {
    return unexpected(std::string("更新包签名校验失败"));
  }
  // The global signature's message is the 64 signature bytes followed by the comment: with
  // "version:1.4.0" that makes 64 + 13 = 77 bytes. This stops a comment from another signature
  // being attached to this file.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verifies(key, signature.global_signature.data(), global)) {
    return unexpected(std::string("更新包签名的可信注释校验失败"));
  }
  return {};
}

}  // namespace velkanter::updater
