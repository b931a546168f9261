#include "keys/key_derivation_cost.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>

#include "core/ssh_wire.hpp"

namespace velkanter::keys {

namespace {

// Key tools write a tenth of a second's worth of each derivation (16 bcrypt
// rounds, a few thousand PBKDF2 iterations, scrypt at 16384 x 8 x 1); each
// ceiling is some ten seconds of a fast machine, as for PuTTY files.
constexpr std::uint64_t kMaxBcryptRounds = 2048;
constexpr std::uint64_t kMaxPbkdfIterations = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxScryptWork = std::uint64_t{1} << 24;

std::string too_much(std::string_view format, const std::string& what, std::uint64_t ceiling) {
  return std::string(format) + " key derivation asks for too much work: " + what + " is above " +
         std::to_string(ceiling);
}

// The integer as decimal text, whatever its size or sign.
std::string decimal(const ASN1_INTEGER* value) {
  char* text = i2s_ASN1_INTEGER(nullptr, value);
  if (!text) return "?";
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

// The count when it is a whole number up to the ceiling; none for anything
// larger, negative or unreadable.
std::optional<std::uint64_t> count_within(const ASN1_INTEGER* value, std::uint64_t ceiling) {
  std::uint64_t count = 0;
  if (!value || ASN1_INTEGER_get_uint64(&count, value) != 1 || count > ceiling) return std::nullopt;
  return count;
}

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* value) const { Free(value); }
};
using Pbe2Param = std::unique_ptr<PBE2PARAM, Freer<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2Param = std::unique_ptr<PBKDF2PARAM, Freer<PBKDF2PARAM, PBKDF2PARAM_free>>;
using ScryptParams = std::unique_ptr<SCRYPT_PARAMS, Freer<SCRYPT_PARAMS, SCRYPT_PARAMS_free>>;
using PbeParam = std::unique_ptr<PBEPARAM, Freer<PBEPARAM, PBEPARAM_free>>;
using Sig = std::unique_ptr<X509_SIG, Freer<X509_SIG, X509_SIG_free>>;

template <class Params>
Params unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
  return Params(static_cast<typename Params::pointer>(ASN1_TYPE_unpack_sequence(item, parameter)));
}

std::optional<std::string> iterations_fault(const char* what, const ASN1_INTEGER* iterations) {
  if (count_within(iterations, kMaxPbkdfIterations)) return std::nullopt;
  return too_much("PKCS#8", std::string(what) + " " + decimal(iterations), kMaxPbkdfIterations);
}

std::optional<std::string> scrypt_fault(const SCRYPT_PARAMS& params) {
  const ASN1_INTEGER* factors[] = {params.costParameter, params.blockSize, params.parallelizationParameter};
  std::uint64_t work = 1;
  bool within = true;
  for (const ASN1_INTEGER* factor : factors) {
    const auto value = count_within(factor, kMaxScryptWork);
    if (!value || (*value != 0 && work > kMaxScryptWork / *value)) {
      within = false;
      break;
    }
    work *= *value;
  }
  if (within) return std::nullopt;
  const std::string what = "scrypt cost " + decimal(params.costParameter) + " times block size " +
                           decimal(params.blockSize) + " times parallelism " +
                           decimal(params.parallelizationParameter);
  return too_much("PKCS#8", what, kMaxScryptWork);
}

std::optional<std::string> pbes2_fault(const ASN1_TYPE* parameter) {
  const auto pbe2 = unpack<Pbe2Param>(ASN1_ITEM_rptr(PBE2PARAM), parameter);
  if (!pbe2 || !pbe2->keyfunc) return std::nullopt;
  switch (OBJ_obj2nid(pbe2->keyfunc->algorithm)) {
    case NID_id_pbkdf2: {
      const auto pbkdf2 = unpack<Pbkdf2Param>(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter);
      return pbkdf2 ? iterations_fault("PBKDF2 iterations", pbkdf2->iter) : std::nullopt;
    }
    case NID_id_scrypt: {
      const auto scrypt = unpack<ScryptParams>(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter);
      return scrypt ? scrypt_fault(*scrypt) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> algorithm_fault(const X509_ALGOR& algorithm) {
  if (OBJ_obj2nid(algorithm.algorithm) == NID_pbes2) return pbes2_fault(algorithm.parameter);
  // The PKCS#5 v1.5 and PKCS#12 schemes share one parameter form.
  const auto pbe = unpack<PbeParam>(ASN1_ITEM_rptr(PBEPARAM), algorithm.parameter);
  return pbe ? iterations_fault("iterations", pbe->iter) : std::nullopt;
}

}  // namespace

std::optional<std::string> openssh_derivation_fault(std::string_view kdf, std::string_view kdf_options) {
  if (kdf != "bcrypt") return std::nullopt;
  wire::Reader reader(kdf_options);
  const auto salt = reader.string();
  const auto rounds = reader.u32();
  if (!salt || !rounds || *rounds <= kMaxBcryptRounds) return std::nullopt;
  return too_much("OpenSSH", "bcrypt rounds " + std::to_string(*rounds), kMaxBcryptRounds);
}

std::optional<std::string> pkcs8_derivation_fault(std::string_view pem_text) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size())), &BIO_free);
  if (!in) return std::nullopt;
  unsigned char* der = nullptr;
  long der_length = 0;
  char* name = nullptr;
  const bool read = PEM_bytes_read_bio(&der, &der_length, &name, PEM_STRING_PKCS8, in.get(), nullptr, nullptr) == 1;
  // The reader queues an error for text without such a key; it is no fault here.
  ERR_clear_error();
  OPENSSL_free(name);
  if (!read) return std::nullopt;
  const unsigned char* cursor = der;
  const Sig sig(d2i_X509_SIG(nullptr, &cursor, der_length));
  OPENSSL_free(der);
  ERR_clear_error();
  if (!sig) return std::nullopt;
  const X509_ALGOR* algorithm = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, nullptr);
  return algorithm ? algorithm_fault(*algorithm) : std::nullopt;
}

}  // namespace velkanter::keys
