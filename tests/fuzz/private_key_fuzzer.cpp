// A private key file as the user picks it: OpenSSH, PEM (PKCS#1, SEC1,
// PKCS#8 plain or encrypted) and PuTTY. Read without a passphrase first and,
// when the reader asks for one, again with the passphrase the encrypted seeds
// were made with, as the program does once the user has typed it.
//
// A file names its own key derivation cost. A real key may ask for seconds
// of work and a gigabyte of memory, which no fuzzer run can spend, so inputs
// asking for more than a token cost are read without the passphrase only.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "keys/private_key.hpp"
#include "core/ssh_wire.hpp"

using namespace velkanter;

namespace {

constexpr std::string_view kSeedPassphrase = "velkanter";
constexpr long kMostIterations = 64;      // PBKDF2, PKCS#12 PBE
constexpr std::uint32_t kMostRounds = 4;  // bcrypt of OpenSSH keys
constexpr std::uint64_t kMostArgon2Value = 64;  // KiB, passes and lanes alike

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Any Argon2 parameter line anywhere, as the PuTTY reader might take it.
bool argon2_is_cheap(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    if (!line.starts_with("Argon2-")) continue;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 2);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error == std::errc::result_out_of_range) return false;
    if (error == std::errc{} && number > kMostArgon2Value) return false;
  }
  return true;
}

// The bcrypt rounds of an "openssh-key-v1" body, found as the reader finds it.
bool bcrypt_is_cheap(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  const std::size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return true;
  const std::size_t end = text.find(kEnd, begin);
  if (end == std::string_view::npos) return true;
  std::string base64;
  for (const char c : text.substr(begin + kBegin.size(), end - begin - kBegin.size())) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') base64.push_back(c);
  }
  const auto blob = wire::decode_base64(base64);
  constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (!blob || !blob->starts_with(kMagic)) return true;
  wire::Reader reader(std::string_view(*blob).substr(kMagic.size()));
  (void)reader.string();  // cipher
  (void)reader.string();  // kdf name
  const auto options = reader.string();
  if (!options) return true;
  wire::Reader kdf(*options);
  (void)kdf.string();  // salt
  const auto rounds = kdf.u32();
  return !rounds || *rounds <= kMostRounds;
}

bool integer_is_small(const ASN1_INTEGER* value, long most) {
  if (value == nullptr) return true;
  const long number = ASN1_INTEGER_get(value);
  return number >= 0 && number <= most;
}

// The cost of one EncryptedPrivateKeyInfo; what does not decode is cheap,
// since the reader stops there too.
bool encrypted_pkcs8_is_cheap(const unsigned char* der, long length) {
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(d2i_X509_SIG(nullptr, &der, length),
                                                          &X509_SIG_free);
  if (!sig) return true;
  const X509_ALGOR* algorithm = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  const void* parameter = nullptr;
  int parameter_type = 0;
  X509_ALGOR_get0(&oid, &parameter_type, &parameter, algorithm);
  if (parameter_type != V_ASN1_SEQUENCE) return true;
  ASN1_TYPE wrapped{};
  wrapped.type = V_ASN1_SEQUENCE;
  wrapped.value.sequence = const_cast<ASN1_STRING*>(static_cast<const ASN1_STRING*>(parameter));
  if (OBJ_obj2nid(oid) != NID_pbes2) {
    std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), &wrapped)),
        &PBEPARAM_free);
    return !pbe || integer_is_small(pbe->iter, kMostIterations);
  }
  std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbes2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), &wrapped)),
      &PBE2PARAM_free);
  if (!pbes2 || pbes2->keyfunc == nullptr || pbes2->keyfunc->parameter == nullptr) return true;
  const int derivation = OBJ_obj2nid(pbes2->keyfunc->algorithm);
  if (derivation == NID_id_pbkdf2) {
    std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> pbkdf2(
        static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)),
        &PBKDF2PARAM_free);
    return !pbkdf2 || integer_is_small(pbkdf2->iter, kMostIterations);
  }
  if (derivation == NID_id_scrypt) {
    std::unique_ptr<SCRYPT_PARAMS, decltype(&SCRYPT_PARAMS_free)> scrypt(
        static_cast<SCRYPT_PARAMS*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter)),
        &SCRYPT_PARAMS_free);
    return !scrypt || (integer_is_small(scrypt->costParameter, 1024) &&
                       integer_is_small(scrypt->blockSize, 8) &&
                       integer_is_small(scrypt->parallelizationParameter, 1));
  }
  return true;
}

// Every PEM block of the text, as the PEM reader walks them.
bool pem_is_cheap(std::string_view text) {
  if (text.find("ENCRYPTED PRIVATE KEY") == std::string_view::npos) return true;
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  bool cheap = true;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    if (PEM_read_bio(in.get(), &name, &header, &der, &length) != 1) break;
    if (std::string_view(name) == "ENCRYPTED PRIVATE KEY") {
      cheap = cheap && encrypted_pkcs8_is_cheap(der, length);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
  }
  ERR_clear_error();
  return cheap;
}

bool derivation_is_cheap(std::string_view text) {
  return argon2_is_cheap(text) && bcrypt_is_cheap(text) && pem_is_cheap(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto key = velkanter::keys::decode_private_key(text, std::nullopt);
  if (key || key.error().kind() != ErrorKind::PassphraseRequired) return 0;
  if (!derivation_is_cheap(text)) return 0;
  (void)velkanter::keys::decode_private_key(text, std::string(kSeedPassphrase));
  return 0;
}
