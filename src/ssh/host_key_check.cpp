#include "ssh/host_key_check.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "host_keys/known_host_store.hpp"
#include "platform/unicode.hpp"
#include "core/ssh_wire.hpp"

namespace velkanter::ssh {

namespace {

std::string format_error(std::string_view reason) {
  return "主机密钥格式错误：" + std::string(reason);
}

std::string unpadded(std::string base64) {
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  return base64;
}

}  // namespace

AppResult<std::string> server_key_text(ssh_key key) {
  const char* algorithm = ssh_key_type_to_char(ssh_key_type(key));
  if (!algorithm) return fail(AppError::ssh(format_error("unknown key type")));
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64) {
    return fail(AppError::ssh(format_error("the key cannot be encoded")));
  }
  std::string text = std::string(algorithm) + " " + base64;
  ssh_string_free_char(base64);
  return text;
}

std::string blob_fingerprint(std::string_view blob) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(blob.data(), blob.size(), digest.data(), &length, EVP_sha256(), nullptr);
  const std::string bytes(reinterpret_cast<const char*>(digest.data()), length);
  return "SHA256:" + unpadded(wire::encode_base64(bytes));
}

AppResult<std::string> key_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK || !hash) {
    return fail(AppError::ssh(format_error("the key cannot be hashed")));
  }
  const std::string bytes(reinterpret_cast<const char*>(hash), length);
  ssh_clean_pubkey_hash(&hash);
  return "SHA256:" + unpadded(wire::encode_base64(bytes));
}

Result<std::string, std::string> key_text_fingerprint(const std::string& key_text) {
  if (auto fault = host_keys::openssh_public_key_fault(key_text)) return unexpected(*fault);
  const std::vector<std::string> fields = platform::split_white_space(key_text);
  const auto blob = wire::decode_base64(fields[1]);
  if (!blob) return unexpected(std::string("invalid key data for `") + fields[0] + "`");
  return blob_fingerprint(*blob);
}

AppResult<void> verify_server_key(ssh_key server_key, const std::string& confirmed_key) {
  auto text = server_key_text(server_key);
  if (!text) return fail(std::move(text).error());
  if (confirmed_key.empty() || *text != confirmed_key) {
    return fail(AppError::ssh("服务器返回了不一致的主机公钥"));
  }
  return {};
}

HostKeyCheck trusted_key_check(std::string confirmed_key) {
  return [confirmed_key = std::move(confirmed_key)](ssh_key server_key) {
    return verify_server_key(server_key, confirmed_key);
  };
}

std::string host_key_algorithms_for(std::string_view trusted_key_text) {
  const std::string_view algorithm = trusted_key_text.substr(0, trusted_key_text.find(' '));
  // An RSA key signs the exchange with a SHA-2 algorithm; its type stays
  // "ssh-rsa".
  if (algorithm == "ssh-rsa") return "rsa-sha2-512,rsa-sha2-256";
  static constexpr std::array<std::string_view, 6> kSingleNames = {
      "ssh-ed25519",         "ecdsa-sha2-nistp256",          "ecdsa-sha2-nistp384",
      "ecdsa-sha2-nistp521", "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"};
  for (std::string_view name : kSingleNames) {
    if (algorithm == name) return std::string(name);
  }
  return {};
}

}  // namespace velkanter::ssh
