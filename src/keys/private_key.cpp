#include "keys/private_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/descriptor.hpp"
#include "platform/unicode.hpp"
#include "keys/key_derivation_cost.hpp"
#include "keys/key_read_failure.hpp"
#include "keys/putty_key.hpp"
#include "core/ssh_wire.hpp"

namespace velkanter::keys {

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    if (key_) ssh_key_free(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

PrivateKey::~PrivateKey() {
  if (key_) ssh_key_free(key_);
}

enum ssh_keytypes_e PrivateKey::type() const { return key_ ? ssh_key_type(key_) : SSH_KEYTYPE_UNKNOWN; }

bool PrivateKey::is_rsa() const { return type() == SSH_KEYTYPE_RSA; }

namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

// Ciphers the library can open an OpenSSH key with; a failure under any of
// them means the passphrase did not decrypt the key. The library crashes on
// keys under the AEAD ciphers (no decryption routine of that kind is wired
// in), so keys under any other cipher never reach it.
constexpr std::array<std::string_view, 7> kOpensshCiphers = {
    "aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"};

// The file is read straight into one buffer of its final size, so that no
// second copy of the key text is left behind in freed memory.
std::error_code read_key_file(const std::filesystem::path& path, std::string& out) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return last_os_error();
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return last_os_error();
  out.assign(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // The file grew while being read: take the slower way for the rest.
      std::string larger(out.size() * 2, '\0');
      std::memcpy(larger.data(), out.data(), filled);
      wipe(out);
      out = std::move(larger);
    }
    auto got = platform::read_full(fd.get(), out.data() + filled, out.size() - filled);
    if (!got) return got.error();
    filled += *got;
    if (filled < out.size()) break;
  }
  OPENSSL_cleanse(out.data() + filled, out.size() - filled);
  out.resize(filled);
  return {};
}

AppResult<PrivateKey> import_with_library(const std::string& armoured, const char* passphrase) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(armoured.c_str(), passphrase, nullptr, nullptr, &key) != SSH_OK || !key) {
    if (key) ssh_key_free(key);
    return fail(key_read_failure("unsupported or malformed key data"));
  }
  return PrivateKey(key);
}

std::string strip_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string rewrap_openssh(const std::string& base64) {
  std::string out;
  // Reserved up front so that no growing buffer leaves key text behind.
  out.reserve(kOpensshBegin.size() + kOpensshEnd.size() + base64.size() + base64.size() / 70 + 4);
  out.append(kOpensshBegin);
  out.push_back('\n');
  for (std::size_t at = 0; at < base64.size(); at += 70) {
    out.append(base64, at, 70);
    out.push_back('\n');
  }
  out.append(kOpensshEnd);
  out.push_back('\n');
  return out;
}

// The parts of an "openssh-key-v1" container needed before decrypting it.
struct OpensshHeader {
  std::string cipher;
  std::string kdf;
  std::string kdf_options;
  std::string key_type;
};

Result<OpensshHeader, std::string> read_openssh_header(std::string_view blob) {
  if (!blob.starts_with(kOpensshMagic)) return unexpected(std::string("not an openssh-key-v1 key"));
  wire::Reader reader(blob.substr(kOpensshMagic.size()));
  const auto cipher = reader.string();
  const auto kdf = reader.string();
  const auto kdf_options = reader.string();
  const auto count = reader.u32();
  const auto public_blob = reader.string();
  const auto private_section = reader.string();
  if (!cipher || !kdf || !kdf_options || !count || !public_blob || !private_section) {
    return unexpected(std::string("malformed OpenSSH key data"));
  }
  if (*count != 1) return unexpected(std::string("OpenSSH key files holding several keys are not supported"));
  wire::Reader public_reader(*public_blob);
  const auto key_type = public_reader.string();
  if (!key_type) return unexpected(std::string("malformed OpenSSH public key data"));
  return OpensshHeader{std::string(*cipher), std::string(*kdf), std::string(*kdf_options), std::string(*key_type)};
}

AppResult<PrivateKey> decode_openssh(std::string_view text, const std::string* passphrase) {
  const std::size_t begin = text.find(kOpensshBegin);
  const std::size_t end = text.find(kOpensshEnd, begin);
  if (end == std::string_view::npos) return fail(key_read_failure("OpenSSH key has no end line"));
  const std::size_t body_begin = begin + kOpensshBegin.size();
  std::string base64 = strip_white_space(text.substr(body_begin, end - body_begin));
  WipeOnExit wipe_base64(base64);
  std::string blob = wire::decode_base64(base64).value_or(std::string());
  WipeOnExit wipe_blob(blob);
  if (blob.empty()) return fail(key_read_failure("invalid base64 in OpenSSH key"));

  auto header = read_openssh_header(blob);
  if (!header) return fail(key_read_failure(header.error()));
  const bool encrypted = header->cipher != "none";
  if (auto fault = openssh_derivation_fault(header->kdf, header->kdf_options)) return fail(key_read_failure(*fault));
  if (encrypted && !passphrase) return fail(AppError::passphrase_required());
  if (ssh_key_type_from_name(header->key_type.c_str()) == SSH_KEYTYPE_UNKNOWN) {
    return fail(key_read_failure("unsupported key type `" + header->key_type + "`"));
  }
  if (header->kdf != (encrypted ? "bcrypt" : "none")) {
    return fail(key_read_failure("unsupported key derivation `" + header->kdf + "`"));
  }
  if (encrypted &&
      std::find(kOpensshCiphers.begin(), kOpensshCiphers.end(), header->cipher) == kOpensshCiphers.end()) {
    return fail(key_read_failure("unsupported cipher `" + header->cipher + "`"));
  }

  std::string armoured = rewrap_openssh(base64);
  WipeOnExit wipe_armoured(armoured);
  auto imported = import_with_library(armoured, encrypted ? passphrase->c_str() : nullptr);
  if (imported || !encrypted) return imported;
  return fail(AppError::passphrase_invalid());
}

// What the PEM reader learns through its passphrase callback.
struct PassphraseRequest {
  const std::string* passphrase = nullptr;
  bool asked = false;
};

int pem_passphrase_callback(char* buffer, int size, int /*rwflag*/, void* user_data) {
  auto* request = static_cast<PassphraseRequest*>(user_data);
  request->asked = true;
  if (!request->passphrase || size <= 0) return -1;
  const std::size_t length = std::min(request->passphrase->size(), static_cast<std::size_t>(size));
  std::memcpy(buffer, request->passphrase->data(), length);
  return static_cast<int>(length);
}

bool pem_header_says_encrypted(std::string_view text) {
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
         text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

bool is_unsupported_algorithm(unsigned long error) {
  const int reason = ERR_GET_REASON(error);
  switch (ERR_GET_LIB(error)) {
    case ERR_LIB_EVP:
      return reason == EVP_R_UNSUPPORTED_CIPHER || reason == EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION ||
             reason == EVP_R_UNSUPPORTED_PRF || reason == EVP_R_UNKNOWN_CIPHER;
    case ERR_LIB_PEM:
      return reason == PEM_R_UNSUPPORTED_ENCRYPTION || reason == PEM_R_UNSUPPORTED_CIPHER;
    default:
      return false;
  }
}

// The queued errors of the reader: the first unsupported-algorithm text if
// there is one, and the last text for anything else.
struct PemFailure {
  std::optional<std::string> unsupported;
  std::string last = "invalid PEM key data";
};

PemFailure take_pem_failure() {
  PemFailure failure;
  while (const unsigned long error = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(error);
    const std::string text = reason ? reason : "invalid PEM key data";
    if (is_unsupported_algorithm(error) && !failure.unsupported) failure.unsupported = text;
    failure.last = text;
  }
  return failure;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The decoded key written out again as unencrypted PKCS#8 in memory that is
// wiped when released, which the SSH library then imports.
AppResult<PrivateKey> import_decoded_pem(EVP_PKEY* pkey) {
  const Bio out(BIO_new(BIO_s_secmem()), &BIO_free);
  if (!out || PEM_write_bio_PrivateKey(out.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return fail(key_read_failure("unsupported key type"));
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  std::string plain(data, static_cast<std::size_t>(std::max(length, 0L)));
  WipeOnExit wipe_plain(plain);
  auto imported = import_with_library(plain, nullptr);
  ERR_clear_error();
  return imported;
}

AppResult<PrivateKey> decode_pem(std::string_view text, const std::string* passphrase) {
  if (auto fault = pkcs8_derivation_fault(text)) return fail(key_read_failure(*fault));
  if (pem_header_says_encrypted(text) && !passphrase) return fail(AppError::passphrase_required());
  ERR_clear_error();
  const Bio in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  if (!in) return fail(key_read_failure("out of memory"));
  PassphraseRequest request{passphrase, false};
  const Pkey pkey(PEM_read_bio_PrivateKey(in.get(), nullptr, &pem_passphrase_callback, &request),
                  &EVP_PKEY_free);
  if (pkey) return import_decoded_pem(pkey.get());
  PemFailure failure = take_pem_failure();
  if (!request.asked) return fail(key_read_failure(failure.last));
  if (!passphrase) return fail(AppError::passphrase_required());
  if (failure.unsupported) return fail(key_read_failure(*failure.unsupported));
  return fail(AppError::passphrase_invalid());
}

bool is_pem_private_key(std::string_view text) {
  const std::size_t begin = text.find("-----BEGIN ");
  return begin != std::string_view::npos && text.find("PRIVATE KEY-----", begin) != std::string_view::npos;
}

std::string_view skip_leading_white_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  return text;
}

}  // namespace

AppResult<PrivateKey> decode_private_key(std::string_view text, const std::optional<std::string>& passphrase) {
  const std::string* secret = passphrase && !passphrase->empty() ? &*passphrase : nullptr;
  const std::string_view content = skip_leading_white_space(text);
  if (is_putty_key_file(content)) {
    auto converted = putty_key_to_openssh(
        content, secret ? std::optional<std::string_view>(*secret) : std::nullopt);
    if (!converted) return fail(std::move(converted).error());
    std::string openssh = std::move(*converted);
    WipeOnExit wipe_openssh(openssh);
    return import_with_library(openssh, nullptr);
  }
  if (content.find(kOpensshBegin) != std::string_view::npos) return decode_openssh(content, secret);
  if (is_pem_private_key(content)) return decode_pem(content, secret);
  return fail(key_read_failure("unsupported private key format"));
}

AppResult<PrivateKey> read_private_key(const std::filesystem::path& path,
                                       const std::optional<std::string>& passphrase) {
  std::string text;
  WipeOnExit wipe_text(text);
  if (const auto error = read_key_file(path, text)) return fail(key_read_failure(os_error_text(error)));
  if (!platform::is_valid_utf8(text)) return fail(key_read_failure("stream did not contain valid UTF-8"));
  return decode_private_key(text, passphrase);
}

}  // namespace velkanter::keys
