#include "keys/putty_key.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "keys/key_read_failure.hpp"
#include "core/ssh_wire.hpp"

namespace velkanter::keys {
namespace {

constexpr std::string_view kFileTag = "PuTTY-User-Key-File-";
constexpr std::size_t kCipherKeyLength = 32;
constexpr std::size_t kCipherBlock = 16;
constexpr std::size_t kIvLength = 16;
constexpr std::size_t kV3MacKeyLength = 32;

// A file asking for more memory or threads than this would let one key file
// bring the whole process down.
constexpr std::uint32_t kMaxArgon2MemoryKib = 1024 * 1024;
constexpr std::uint32_t kMaxArgon2Parallelism = 64;
// The work of the derivation, memory (KiB) times passes. Key tools write a
// tenth of a second's worth (8 MiB and a few dozen passes); this ceiling is
// some ten seconds of a fast machine, so that a crafted file cannot keep a
// thread busy for hours (4000000000 passes).
constexpr std::uint64_t kMaxArgon2WorkKibPasses = std::uint64_t{1} << 24;

// The file's header fields; a "...-Lines" field holds the joined lines that
// follow it.
struct PuttyFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string, std::less<>> fields;

  PuttyFile() = default;
  PuttyFile(PuttyFile&&) = default;
  PuttyFile& operator=(PuttyFile&&) = default;
  // An unencrypted file's private lines are the key itself.
  ~PuttyFile() {
    for (auto& [name, value] : fields) wipe(value);
  }

  const std::string* field(std::string_view name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : &found->second;
  }
};

// Wipes the bytes it holds when it goes away.
struct SecretBytes {
  std::string bytes;
  SecretBytes() = default;
  explicit SecretBytes(std::string value) : bytes(std::move(value)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(bytes); }
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> parse_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::string to_lower_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

Result<PuttyFile, std::string> parse_file(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  PuttyFile file;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    if (line.empty() && index + 1 == lines.size()) break;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return unexpected(std::string("malformed PuTTY key header line"));
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (index == 0) {
      if (name == "PuTTY-User-Key-File-2") {
        file.version = 2;
      } else if (name == "PuTTY-User-Key-File-3") {
        file.version = 3;
      } else {
        return unexpected(std::string("unsupported PuTTY key file version"));
      }
      file.algorithm = std::string(value);
      continue;
    }
    std::string content(value);
    if (name.ends_with("-Lines")) {
      const auto count = parse_decimal(value);
      if (!count || *count > lines.size() - index - 1) {
        return unexpected(std::string("invalid line count in PuTTY key file"));
      }
      std::size_t length = 0;
      for (std::uint32_t taken = 1; taken <= *count; ++taken) length += lines[index + taken].size();
      // Reserved up front: these lines may be the unencrypted key.
      content.clear();
      content.reserve(length);
      for (std::uint32_t taken = 0; taken < *count; ++taken) content += lines[++index];
    }
    file.fields.insert_or_assign(std::string(name), std::move(content));
  }
  if (file.version == 0) return unexpected(std::string("not a PuTTY key file"));
  return file;
}

Result<std::string_view, std::string> required_field(const PuttyFile& file, std::string_view name) {
  const std::string* value = file.field(name);
  if (!value) return unexpected("PuTTY key file has no " + std::string(name) + " field");
  return std::string_view(*value);
}

void append_sha1(std::string& out, std::string_view data) {
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  OPENSSL_cleanse(digest.data(), digest.size());
}

std::string hmac(const EVP_MD* digest, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  // HMAC rejects a null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const auto* key_bytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  HMAC(digest, key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &length);
  std::string mac(reinterpret_cast<const char*>(out.data()), length);
  OPENSSL_cleanse(out.data(), out.size());
  return mac;
}

// Keys that unlock and authenticate the private part of one file.
struct FileKeys {
  SecretBytes cipher_key;
  SecretBytes iv;
  SecretBytes mac_key;
};

void derive_v2_keys(std::string_view passphrase, bool encrypted, FileKeys& keys) {
  if (encrypted) {
    std::string first("\0\0\0\0", 4);
    std::string second("\0\0\0\1", 4);
    first.append(passphrase);
    second.append(passphrase);
    keys.cipher_key.bytes.reserve(2 * SHA_DIGEST_LENGTH);
    append_sha1(keys.cipher_key.bytes, first);
    append_sha1(keys.cipher_key.bytes, second);
    keys.cipher_key.bytes.resize(kCipherKeyLength);
    wipe(first);
    wipe(second);
    keys.iv.bytes.assign(kIvLength, '\0');
  }
  std::string mac_input = "putty-private-key-file-mac-key";
  if (encrypted) mac_input.append(passphrase);
  append_sha1(keys.mac_key.bytes, mac_input);
  wipe(mac_input);
}

Result<argon2_type, std::string> argon2_variant(std::string_view name) {
  if (name == "Argon2id") return Argon2_id;
  if (name == "Argon2i") return Argon2_i;
  if (name == "Argon2d") return Argon2_d;
  return unexpected("unsupported PuTTY key derivation `" + std::string(name) + "`");
}

Result<std::uint32_t, std::string> argon2_parameter(const PuttyFile& file, std::string_view name,
                                                    std::uint32_t maximum) {
  auto text = required_field(file, name);
  if (!text) return unexpected(std::move(text).error());
  const auto value = parse_decimal(*text);
  if (!value || *value == 0 || *value > maximum) {
    return unexpected("unsupported " + std::string(name) + " in PuTTY key file");
  }
  return *value;
}

struct Argon2Parameters {
  argon2_type variant = Argon2_id;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t parallelism = 0;
  std::string salt;
};

// The derivation the header asks for, checked before any work is done.
Result<Argon2Parameters, std::string> argon2_parameters(const PuttyFile& file) {
  auto derivation = required_field(file, "Key-Derivation");
  if (!derivation) return unexpected(std::move(derivation).error());
  auto variant = argon2_variant(*derivation);
  if (!variant) return unexpected(std::move(variant).error());
  auto memory = argon2_parameter(file, "Argon2-Memory", kMaxArgon2MemoryKib);
  if (!memory) return unexpected(std::move(memory).error());
  auto passes = argon2_parameter(file, "Argon2-Passes", UINT32_MAX);
  if (!passes) return unexpected(std::move(passes).error());
  if (std::uint64_t{*memory} * *passes > kMaxArgon2WorkKibPasses) {
    return unexpected("PuTTY key derivation asks for too much work: Argon2-Memory " + std::to_string(*memory) +
                      " KiB times Argon2-Passes " + std::to_string(*passes) + " is above " +
                      std::to_string(kMaxArgon2WorkKibPasses));
  }
  auto parallelism = argon2_parameter(file, "Argon2-Parallelism", kMaxArgon2Parallelism);
  if (!parallelism) return unexpected(std::move(parallelism).error());
  auto salt_hex = required_field(file, "Argon2-Salt");
  if (!salt_hex) return unexpected(std::move(salt_hex).error());
  auto salt = parse_hex(*salt_hex);
  if (!salt) return unexpected(std::string("invalid Argon2-Salt in PuTTY key file"));
  return Argon2Parameters{*variant, *memory, *passes, *parallelism, std::move(*salt)};
}

Result<void, std::string> derive_v3_keys(const Argon2Parameters& argon2, std::string_view passphrase,
                                         FileKeys& keys) {
  SecretBytes derived(std::string(kCipherKeyLength + kIvLength + kV3MacKeyLength, '\0'));
  const int status = argon2_hash(argon2.passes, argon2.memory_kib, argon2.parallelism, passphrase.data(),
                                 passphrase.size(), argon2.salt.data(), argon2.salt.size(), derived.bytes.data(),
                                 derived.bytes.size(), nullptr, 0, argon2.variant, ARGON2_VERSION_13);
  if (status != ARGON2_OK) return unexpected(std::string(argon2_error_message(status)));
  keys.cipher_key.bytes = derived.bytes.substr(0, kCipherKeyLength);
  keys.iv.bytes = derived.bytes.substr(kCipherKeyLength, kIvLength);
  keys.mac_key.bytes = derived.bytes.substr(kCipherKeyLength + kIvLength);
  return {};
}

Result<std::string, std::string> decrypt_aes256_cbc(std::string_view ciphertext, const FileKeys& keys) {
  if (ciphertext.empty() || ciphertext.size() % kCipherBlock != 0) {
    return unexpected(std::string("encrypted PuTTY key data has an invalid length"));
  }
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                &EVP_CIPHER_CTX_free);
  std::string plain(ciphertext.size(), '\0');
  int written = 0;
  const bool ok =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(keys.cipher_key.bytes.data()),
                         reinterpret_cast<const unsigned char*>(keys.iv.bytes.data())) == 1 &&
      EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) == 1;
  if (!ok || static_cast<std::size_t>(written) != plain.size()) {
    wipe(plain);
    return unexpected(std::string("PuTTY key decryption failed"));
  }
  return plain;
}

std::string mac_input(const PuttyFile& file, std::string_view encryption, std::string_view comment,
                      std::string_view public_blob, std::string_view private_blob) {
  std::string data;
  wire::append_string(data, file.algorithm);
  wire::append_string(data, encryption);
  wire::append_string(data, comment);
  wire::append_string(data, public_blob);
  wire::append_string(data, private_blob);
  return data;
}

// The private fields of the OpenSSH form for one key, or a reason.
Result<std::string, std::string> openssh_private_fields(std::string_view algorithm, std::string_view public_blob,
                                                        std::string_view private_blob) {
  wire::Reader pub(public_blob);
  wire::Reader priv(private_blob);
  const auto name = pub.string();
  if (!name || *name != algorithm) return unexpected(std::string("PuTTY key type does not match its public key"));
  std::string out;
  // Reserved up front so that no growing buffer leaves key bytes behind.
  out.reserve(algorithm.size() + public_blob.size() + 2 * private_blob.size() + 64);
  wire::append_string(out, algorithm);
  if (algorithm == "ssh-rsa") {
    const auto e = pub.string();
    const auto n = pub.string();
    const auto d = priv.string();
    const auto p = priv.string();
    const auto q = priv.string();
    const auto iqmp = priv.string();
    if (!iqmp || !n) return unexpected(std::string("malformed PuTTY RSA key"));
    for (const auto field : {*n, *e, *d, *iqmp, *p, *q}) wire::append_string(out, field);
  } else if (algorithm == "ssh-dss") {
    const auto p = pub.string();
    const auto q = pub.string();
    const auto g = pub.string();
    const auto y = pub.string();
    const auto x = priv.string();
    if (!x || !y) return unexpected(std::string("malformed PuTTY DSA key"));
    for (const auto field : {*p, *q, *g, *y, *x}) wire::append_string(out, field);
  } else if (algorithm.starts_with("ecdsa-sha2-")) {
    const auto curve = pub.string();
    const auto point = pub.string();
    const auto scalar = priv.string();
    if (!scalar || !point) return unexpected(std::string("malformed PuTTY ECDSA key"));
    for (const auto field : {*curve, *point, *scalar}) wire::append_string(out, field);
  } else if (algorithm == "ssh-ed25519") {
    const auto public_key = pub.string();
    const auto seed = priv.string();
    if (!seed || !public_key || seed->size() != 32 || public_key->size() != 32) {
      return unexpected(std::string("malformed PuTTY Ed25519 key"));
    }
    std::string secret(*seed);
    secret.append(*public_key);
    wire::append_string(out, *public_key);
    wire::append_string(out, secret);
    wipe(secret);
  } else {
    return unexpected("unsupported PuTTY key type `" + std::string(algorithm) + "`");
  }
  return out;
}


// An unencrypted "openssh-key-v1" file holding the one key.
std::string openssh_text(std::string_view public_blob, std::string_view key_fields, std::string_view comment) {
  SecretBytes section;
  // The check value only lets the reader confirm a decryption; this section
  // is not encrypted, so any value will do.
  std::array<unsigned char, 4> check{};
  if (RAND_bytes(check.data(), static_cast<int>(check.size())) != 1) check = {0x5A, 0x5A, 0x5A, 0x5A};
  const std::string checkint(reinterpret_cast<const char*>(check.data()), check.size());
  // Reserved up front so that no growing buffer leaves key bytes behind.
  section.bytes.reserve(2 * checkint.size() + key_fields.size() + comment.size() + 16);
  section.bytes.append(checkint).append(checkint);
  section.bytes.append(key_fields);
  wire::append_string(section.bytes, comment);
  for (char pad = 1; section.bytes.size() % 8 != 0; ++pad) section.bytes.push_back(pad);

  SecretBytes blob;
  blob.bytes.reserve(64 + public_blob.size() + section.bytes.size());
  blob.bytes.assign("openssh-key-v1\0", 15);
  wire::append_string(blob.bytes, "none");
  wire::append_string(blob.bytes, "none");
  wire::append_string(blob.bytes, "");
  wire::append_u32(blob.bytes, 1);
  wire::append_string(blob.bytes, public_blob);
  wire::append_string(blob.bytes, section.bytes);
  SecretBytes encoded(wire::encode_base64(blob.bytes));
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----\n";
  constexpr std::size_t kWidth = 70;
  std::string out;
  out.reserve(kBegin.size() + encoded.bytes.size() + encoded.bytes.size() / kWidth + 1 + kEnd.size());
  out.append(kBegin);
  for (std::size_t at = 0; at < encoded.bytes.size(); at += kWidth) {
    out.append(encoded.bytes, at, kWidth);
    out.push_back('\n');
  }
  out.append(kEnd);
  return out;
}

AppResult<std::string> convert(const PuttyFile& file, std::optional<std::string_view> passphrase) {
  const auto failure = [](std::string reason) { return fail(key_read_failure(reason)); };
  auto encryption = required_field(file, "Encryption");
  if (!encryption) return failure(std::move(encryption).error());
  const bool encrypted = *encryption != "none";
  if (encrypted && *encryption != "aes256-cbc") {
    return failure("unsupported PuTTY key encryption `" + std::string(*encryption) + "`");
  }
  // An encrypted version 3 file's derivation is judged before anything else,
  // so that a file beyond the ceiling is refused whether or not a passphrase
  // is at hand.
  std::optional<Argon2Parameters> argon2;
  if (encrypted && file.version == 3) {
    auto parameters = argon2_parameters(file);
    if (!parameters) return failure(std::move(parameters).error());
    argon2 = std::move(*parameters);
  }
  if (encrypted && !passphrase) return fail(AppError::passphrase_required());
  auto comment = required_field(file, "Comment");
  if (!comment) return failure(std::move(comment).error());
  auto public_text = required_field(file, "Public-Lines");
  if (!public_text) return failure(std::move(public_text).error());
  auto private_text = required_field(file, "Private-Lines");
  if (!private_text) return failure(std::move(private_text).error());
  auto mac_hex = required_field(file, "Private-MAC");
  if (!mac_hex) return failure(std::move(mac_hex).error());
  const auto public_blob = wire::decode_base64(*public_text);
  SecretBytes stored_private(wire::decode_base64(*private_text).value_or(std::string()));
  if (!public_blob || stored_private.bytes.empty()) return failure("invalid base64 in PuTTY key file");

  const std::string_view secret = encrypted ? *passphrase : std::string_view();
  FileKeys keys;
  if (file.version == 2) {
    derive_v2_keys(secret, encrypted, keys);
  } else if (argon2) {
    if (auto derived = derive_v3_keys(*argon2, secret, keys); !derived) return failure(std::move(derived).error());
  }

  SecretBytes private_blob;
  if (encrypted) {
    auto plain = decrypt_aes256_cbc(stored_private.bytes, keys);
    if (!plain) return failure(std::move(plain).error());
    private_blob.bytes = std::move(*plain);
  } else {
    private_blob.bytes = stored_private.bytes;
  }

  SecretBytes signed_data(mac_input(file, *encryption, *comment, *public_blob, private_blob.bytes));
  const EVP_MD* digest = file.version == 2 ? EVP_sha1() : EVP_sha256();
  SecretBytes mac(hmac(digest, keys.mac_key.bytes, signed_data.bytes));
  std::string stored_mac(*mac_hex);
  std::transform(stored_mac.begin(), stored_mac.end(), stored_mac.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (to_lower_hex(mac.bytes) != stored_mac) {
    if (encrypted) return fail(AppError::passphrase_invalid());
    return failure("PuTTY key file MAC check failed");
  }

  auto fields = openssh_private_fields(file.algorithm, *public_blob, private_blob.bytes);
  if (!fields) return failure(std::move(fields).error());
  SecretBytes key_fields(std::move(*fields));
  return openssh_text(*public_blob, key_fields.bytes, *comment);
}

}  // namespace

bool is_putty_key_file(std::string_view text) { return text.starts_with(kFileTag); }

AppResult<std::string> putty_key_to_openssh(std::string_view text, std::optional<std::string_view> passphrase) {
  auto file = parse_file(text);
  if (!file) return fail(key_read_failure(file.error()));
  return convert(*file, passphrase);
}

}  // namespace velkanter::keys
