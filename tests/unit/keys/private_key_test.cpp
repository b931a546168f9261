// Private keys in every form users bring: made here by ssh-keygen, openssl
// and puttygen, then read back through read_private_key.

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "keys/private_key.hpp"
#include "keys/putty_key.hpp"
#include "core/ssh_wire.hpp"
#include "test_files.hpp"

namespace velkanter::sessions {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassphrase = "correct horse";

using testing_support::read_file;
using testing_support::write_file;

void run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// "type base64" of the key's public half, as ssh-keygen writes it without the
// comment.
std::string public_text(const keys::PrivateKey& key) {
  ssh_key public_key = nullptr;
  EXPECT_EQ(ssh_pki_export_privkey_to_pubkey(key.get(), &public_key), SSH_OK);
  char* base64 = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(public_key, &base64), SSH_OK);
  std::string text = std::string(ssh_key_type_to_char(ssh_key_type(public_key))) + " " + base64;
  ssh_string_free_char(base64);
  ssh_key_free(public_key);
  return text;
}

std::string without_comment(const std::string& public_line) {
  const auto first = public_line.find(' ');
  const auto second = public_line.find(' ', first + 1);
  std::string text = public_line.substr(0, second);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Every key file the tests read, made once for the whole suite: the base
// keys by ssh-keygen, the other forms converted from them.
class KeyFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/velkanter-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    write_file(directory_ / "passphrase", kPassphrase);
    for (const auto& [type, bits] : std::vector<std::pair<std::string, std::string>>{
             {"rsa", "2048"}, {"ecdsa", "256"}, {"ed25519", ""}}) {
      make_base_key(type, bits);
      if (::testing::Test::HasFatalFailure()) return;
    }
    write_openssl_ed25519(directory_ / "ed25519.pkcs8", directory_ / "ed25519.der");
  }

  static void TearDownTestSuite() { fs::remove_all(directory_); }

  // An Ed25519 key as OpenSSL writes it: PKCS#8 PEM, and the same in DER.
  static void write_openssl_ed25519(const fs::path& pem_path, const fs::path& der_path) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(key, nullptr);
    BIO* pem = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PrivateKey(pem, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(pem, &data);
    write_file(pem_path, std::string(data, static_cast<std::size_t>(length)));
    BIO_free(pem);
    unsigned char* der = nullptr;
    const int der_length = i2d_PrivateKey(key, &der);
    ASSERT_GT(der_length, 0);
    write_file(der_path, std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_length)));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
  }

  static void make_base_key(const std::string& type, const std::string& bits) {
    const fs::path base = directory_ / type;
    run("ssh-keygen -q -t " + type + (bits.empty() ? "" : " -b " + bits) + " -N '' -C 'test key' -f " +
        quoted(base));
    public_keys_[type] = without_comment(read_file(base.string() + ".pub"));
    const std::string passphrase_file = quoted(directory_ / "passphrase");
    // OpenSSH form with a passphrase.
    convert_copy(base, type + ".openssh.enc", std::string("-a 2 -N '") + kPassphrase + "'");
    if (type == "ed25519") {
      for (const std::string cipher : {"aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
        convert_copy(base, type + "." + cipher, std::string("-a 2 -N '") + kPassphrase + "' -Z " + cipher);
      }
    } else {
      // ssh-keygen writes Ed25519 keys in the OpenSSH form only.
      convert_copy(base, type + ".pem", "-N '' -m PEM");
      convert_copy(base, type + ".pem.enc", std::string("-N '") + kPassphrase + "' -m PEM");
      convert_copy(base, type + ".pkcs8", "-N '' -m PKCS8");
      convert_copy(base, type + ".pkcs8.enc", std::string("-N '") + kPassphrase + "' -m PKCS8");
    }
    for (const std::string version : {"2", "3"}) {
      const std::string params = "--ppk-param version=" + version + ",passes=1,memory=64";
      run("puttygen " + quoted(base) + " -O private -o " + quoted(directory_ / (type + ".v" + version + ".ppk")) +
          " " + params);
      run("puttygen " + quoted(base) + " -O private -o " +
          quoted(directory_ / (type + ".v" + version + ".enc.ppk")) + " " + params + " --new-passphrase " +
          passphrase_file);
    }
    for (const std::string kdf : {"argon2i", "argon2d"}) {
      run("puttygen " + quoted(base) + " -O private -o " + quoted(directory_ / (type + "." + kdf + ".ppk")) +
          " --ppk-param version=3,kdf=" + kdf + ",passes=2,memory=128,parallelism=2 --new-passphrase " +
          passphrase_file);
    }
  }

  static void convert_copy(const fs::path& base, const std::string& name, const std::string& options) {
    fs::copy_file(base, directory_ / name, fs::copy_options::overwrite_existing);
    run("ssh-keygen -q -p -P '' " + options + " -f " + quoted(directory_ / name));
  }

  static fs::path directory_;
  static std::map<std::string, std::string> public_keys_;
};

fs::path KeyFiles::directory_;
std::map<std::string, std::string> KeyFiles::public_keys_;

struct ReadableCase {
  std::string file;
  std::string type;  // base key whose public half the result must carry
  bool encrypted;
};

TEST_F(KeyFiles, EveryFormDecodesToTheKeyItWasMadeFrom) {
  std::vector<ReadableCase> cases;
  for (const std::string type : {"rsa", "ecdsa", "ed25519"}) {
    cases.push_back({type, type, false});
    cases.push_back({type + ".openssh.enc", type, true});
    if (type != "ed25519") {
      cases.push_back({type + ".pem", type, false});
      cases.push_back({type + ".pem.enc", type, true});
      cases.push_back({type + ".pkcs8", type, false});
      cases.push_back({type + ".pkcs8.enc", type, true});
    }
    cases.push_back({type + ".v2.ppk", type, false});
    cases.push_back({type + ".v2.enc.ppk", type, true});
    cases.push_back({type + ".v3.ppk", type, false});
    cases.push_back({type + ".v3.enc.ppk", type, true});
    cases.push_back({type + ".argon2i.ppk", type, true});
    cases.push_back({type + ".argon2d.ppk", type, true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = directory_ / c.file;
    auto with_passphrase = keys::read_private_key(path, std::string(kPassphrase));
    ASSERT_TRUE(with_passphrase) << display_app_error(with_passphrase.error());
    EXPECT_EQ(public_text(*with_passphrase), public_keys_[c.type]);
    EXPECT_EQ(with_passphrase->is_rsa(), c.type == "rsa");

    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
      auto without = keys::read_private_key(path, none);
      if (c.encrypted) {
        ASSERT_FALSE(without);
        EXPECT_EQ(without.error().kind(), ErrorKind::PassphraseRequired);
      } else {
        ASSERT_TRUE(without) << display_app_error(without.error());
        EXPECT_EQ(public_text(*without), public_keys_[c.type]);
      }
    }

    auto wrong = keys::read_private_key(path, std::string("wrong passphrase"));
    if (c.encrypted) {
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error().kind(), ErrorKind::PassphraseInvalid);
    } else {
      // A passphrase given for a plain key is not used.
      EXPECT_TRUE(wrong);
    }
  }
}

// The SSH library has no way to open OpenSSH keys under the AEAD ciphers and
// crashes when handed one; they are refused before it sees them.
TEST_F(KeyFiles, OpensshKeysUnderAeadCiphersAreRefused) {
  for (const std::string cipher : {"aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    SCOPED_TRACE(cipher);
    {
      const fs::path path = directory_ / ("ed25519." + cipher);
      auto read = keys::read_private_key(path, std::string(kPassphrase));
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), AppError::credential("私钥读取失败：unsupported cipher `" + cipher + "`"));
      auto without = keys::read_private_key(path, std::nullopt);
      ASSERT_FALSE(without);
      EXPECT_EQ(without.error().kind(), ErrorKind::PassphraseRequired);
    }
  }
}

TEST_F(KeyFiles, Ed25519InPkcs8FromOpenssl) {
  auto key = keys::read_private_key(directory_ / "ed25519.pkcs8", std::nullopt);
  ASSERT_TRUE(key) << display_app_error(key.error());
  EXPECT_EQ(key->type(), SSH_KEYTYPE_ED25519);
}

// The private fields recovered from a PuTTY file must be exactly those of the
// OpenSSH key it was made from; only the random check value may differ.
TEST_F(KeyFiles, PuttyConversionKeepsEveryPrivateField) {
  const auto private_fields = [](const std::string& armoured) {
    const auto begin = armoured.find('\n') + 1;
    const auto end = armoured.find("-----END");
    std::string base64;
    for (const char c : armoured.substr(begin, end - begin)) {
      if (c != '\n' && c != '\r') base64.push_back(c);
    }
    const auto blob = wire::decode_base64(base64);
    EXPECT_TRUE(blob);
    wire::Reader reader(std::string_view(*blob).substr(15));
    for (int skipped = 0; skipped < 3; ++skipped) reader.string();
    reader.u32();
    const auto public_blob = reader.string();
    const auto section = reader.string();
    EXPECT_TRUE(section && public_blob);
    return std::string(*public_blob) + "|" + std::string(section->substr(8));
  };
  for (const std::string type : {"rsa", "ecdsa", "ed25519"}) {
    const std::string original = private_fields(read_file(directory_ / type));
    for (const std::string& file : {type + ".v2.enc.ppk", type + ".v3.enc.ppk"}) {
      SCOPED_TRACE(file);
      auto converted = keys::putty_key_to_openssh(read_file(directory_ / file), std::string_view(kPassphrase));
      ASSERT_TRUE(converted) << display_app_error(converted.error());
      EXPECT_EQ(private_fields(*converted), original);
    }
  }
}

struct FailureCase {
  std::string name;
  std::string content;
  std::optional<std::string> passphrase;
  ErrorKind kind;
  std::string text;  // prefix of the error text
};

TEST_F(KeyFiles, UnreadableKeysAreCredentialFailures) {
  const std::string openssh = read_file(directory_ / "ed25519");
  std::string broken_openssh = openssh;
  broken_openssh.replace(broken_openssh.find('\n') + 1, 4, "!!!!");
  std::string truncated_openssh = openssh.substr(0, openssh.find('\n') + 40) + "\n-----END OPENSSH PRIVATE KEY-----\n";
  std::string tampered_ppk = read_file(directory_ / "ed25519.v3.ppk");
  const auto mac = tampered_ppk.find("Private-MAC: ") + 13;
  tampered_ppk[mac] = tampered_ppk[mac] == '0' ? '1' : '0';
  std::string tampered_encrypted_ppk = read_file(directory_ / "rsa.v2.enc.ppk");
  const auto encrypted_mac = tampered_encrypted_ppk.find("Private-MAC: ") + 13;
  tampered_encrypted_ppk[encrypted_mac] = tampered_encrypted_ppk[encrypted_mac] == '0' ? '1' : '0';
  std::string old_ppk = read_file(directory_ / "ed25519.v2.ppk");
  old_ppk.replace(0, std::string("PuTTY-User-Key-File-2").size(), "PuTTY-User-Key-File-1");
  std::string big_argon = read_file(directory_ / "ed25519.v3.enc.ppk");
  big_argon.replace(big_argon.find("Argon2-Memory: 64"), 17, "Argon2-Memory: 4294967295");

  const std::vector<FailureCase> cases = {
      {"not a key", "hello\n", std::nullopt, ErrorKind::Credential, "私钥读取失败：unsupported private key format"},
      {"public key", read_file(directory_ / "ed25519.pub"), std::nullopt, ErrorKind::Credential,
       "私钥读取失败：unsupported private key format"},
      {"bad base64 in OpenSSH", broken_openssh, std::nullopt, ErrorKind::Credential, "私钥读取失败："},
      {"truncated OpenSSH", truncated_openssh, std::string(kPassphrase), ErrorKind::Credential, "私钥读取失败："},
      {"PEM without body", "-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n", std::nullopt,
       ErrorKind::Credential, "私钥读取失败："},
      {"plain PuTTY with a wrong MAC", tampered_ppk, std::nullopt, ErrorKind::Credential,
       "私钥读取失败：PuTTY key file MAC check failed"},
      {"encrypted PuTTY with a wrong MAC", tampered_encrypted_ppk, std::string(kPassphrase),
       ErrorKind::PassphraseInvalid, ""},
      {"PuTTY version 1", old_ppk, std::nullopt, ErrorKind::Credential,
       "私钥读取失败：unsupported PuTTY key file version"},
      {"PuTTY asking for 4 TiB", big_argon, std::string(kPassphrase), ErrorKind::Credential,
       "私钥读取失败：unsupported Argon2-Memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = directory_ / "case.key";
    write_file(path, c.content);
    auto read = keys::read_private_key(path, c.passphrase);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), c.kind);
    EXPECT_EQ(read.error().text().substr(0, c.text.size()), c.text) << read.error().text();
  }
}

// The work a PuTTY file may ask of its key derivation, memory times passes,
// has a ceiling: a file at it is taken (here it only needs the passphrase
// that is not given), one past it is refused at once, passphrase or not,
// instead of keeping a thread busy for hours.
TEST_F(KeyFiles, PuttyDerivationWorkHasACeiling) {
  const std::string encrypted = read_file(directory_ / "ed25519.v3.enc.ppk");
  const auto with_work = [&](const std::string& memory, const std::string& passes) {
    std::string text = encrypted;
    text.replace(text.find("Argon2-Memory: 64\n"), 18, "Argon2-Memory: " + memory + "\n");
    text.replace(text.find("Argon2-Passes: 1\n"), 17, "Argon2-Passes: " + passes + "\n");
    return text;
  };
  const std::string too_much = "私钥读取失败：PuTTY key derivation asks for too much work";
  struct Case {
    const char* memory;
    const char* passes;
    std::optional<std::string> passphrase;
    ErrorKind kind;
    std::string text;  // prefix of the error text
  };
  const Case cases[] = {
      {"1048576", "16", std::nullopt, ErrorKind::PassphraseRequired, ""},
      {"8192", "2048", std::nullopt, ErrorKind::PassphraseRequired, ""},
      {"16", "1048576", std::nullopt, ErrorKind::PassphraseRequired, ""},
      {"1048576", "17", std::string(kPassphrase), ErrorKind::Credential, too_much},
      {"8192", "2049", std::string(kPassphrase), ErrorKind::Credential, too_much},
      {"8192", "2049", std::nullopt, ErrorKind::Credential, too_much},
      {"64", "4000000000", std::string(kPassphrase), ErrorKind::Credential, too_much},
      {"1048576", "4294967295", std::nullopt, ErrorKind::Credential, too_much},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.memory) + " KiB x " + c.passes);
    const auto started = std::chrono::steady_clock::now();
    auto converted = keys::putty_key_to_openssh(with_work(c.memory, c.passes),
                                          c.passphrase ? std::optional<std::string_view>(*c.passphrase) : std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().kind(), c.kind);
    EXPECT_EQ(converted.error().text().substr(0, c.text.size()), c.text) << converted.error().text();
  }
}

// The OpenSSH key as it is, but with `rounds` written into its bcrypt
// options.
std::string with_bcrypt_rounds(const std::string& armoured, std::uint32_t rounds) {
  const auto body_begin = armoured.find('\n') + 1;
  std::string base64;
  for (const char c : armoured.substr(body_begin, armoured.find("-----END") - body_begin)) {
    if (c != '\n' && c != '\r') base64.push_back(c);
  }
  std::string blob = wire::decode_base64(base64).value();
  wire::Reader reader(std::string_view(blob).substr(15));
  reader.string();  // cipher
  reader.string();  // kdf
  const std::string_view options = reader.string().value();
  std::string patched_options(options.substr(0, options.size() - 4));
  wire::append_u32(patched_options, rounds);
  blob.replace(static_cast<std::size_t>(options.data() - blob.data()), options.size(), patched_options);
  return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + wire::encode_base64(blob) +
         "\n-----END OPENSSH PRIVATE KEY-----\n";
}

// An encrypted PKCS#8 file whose header names the scheme; the encrypted
// bytes are filler, since only the header is to be judged.
std::string encrypted_pkcs8(X509_ALGOR* scheme) {
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* encrypted = nullptr;
  X509_SIG_getm(sig, &algorithm, &encrypted);
  EXPECT_EQ(X509_ALGOR_copy(algorithm, scheme), 1);
  EXPECT_EQ(ASN1_OCTET_STRING_set(encrypted, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16), 1);
  X509_ALGOR_free(scheme);
  unsigned char* der = nullptr;
  const int der_length = i2d_X509_SIG(sig, &der);
  X509_SIG_free(sig);
  BIO* pem = BIO_new(BIO_s_mem());
  EXPECT_GT(PEM_write_bio(pem, PEM_STRING_PKCS8, "", der, der_length), 0);
  OPENSSL_free(der);
  char* data = nullptr;
  const long length = BIO_get_mem_data(pem, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(pem);
  return text;
}

// PBKDF2 under AES-256-CBC; the count is set after the scheme is made, as
// the maker takes no count above 2^31 - 1.
std::string pkcs8_pbkdf2(std::uint64_t iterations) {
  X509_ALGOR* scheme = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 1, nullptr, 0, nullptr, NID_hmacWithSHA256);
  auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter));
  auto* pbkdf2 = static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
  EXPECT_EQ(ASN1_INTEGER_set_uint64(pbkdf2->iter, iterations), 1);
  EXPECT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbkdf2, &pbe2->keyfunc->parameter));
  EXPECT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, &scheme->parameter));
  PBKDF2PARAM_free(pbkdf2);
  PBE2PARAM_free(pbe2);
  return encrypted_pkcs8(scheme);
}

std::string pkcs8_scrypt(std::uint64_t cost, std::uint64_t block_size, std::uint64_t parallelism) {
  X509_ALGOR* scheme =
      PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, cost, block_size, parallelism);
  EXPECT_NE(scheme, nullptr);
  return encrypted_pkcs8(scheme);
}

std::string pkcs8_pkcs12(int iterations) {
  return encrypted_pkcs8(PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, iterations, nullptr, 0));
}

// The OpenSSH and PKCS#8 derivations have ceilings too. Only headers are
// judged here: a file at a ceiling gets as far as the passphrase question
// (which costs nothing), one past it is refused from its header, with or
// without a passphrase, instead of hanging the login for hours.
TEST_F(KeyFiles, OpensshAndPkcs8DerivationWorkHasACeiling) {
  const std::string openssh = read_file(directory_ / "ed25519.openssh.enc");
  const std::string openssh_too_much = "私钥读取失败：OpenSSH key derivation asks for too much work: bcrypt rounds ";
  const std::string pkcs8_too_much = "私钥读取失败：PKCS#8 key derivation asks for too much work: ";
  struct Case {
    std::string name;
    std::string content;
    ErrorKind kind;
    std::string text;  // prefix of the error text
  };
  const Case cases[] = {
      {"2049 bcrypt rounds", with_bcrypt_rounds(openssh, 2049), ErrorKind::Credential, openssh_too_much + "2049"},
      {"2e9 bcrypt rounds", with_bcrypt_rounds(openssh, 2000000000), ErrorKind::Credential,
       openssh_too_much + "2000000000 is above 2048"},
      {"2048 bcrypt rounds", with_bcrypt_rounds(openssh, 2048), ErrorKind::PassphraseRequired, ""},
      {"2^31 PBKDF2 iterations", pkcs8_pbkdf2(std::uint64_t{1} << 31), ErrorKind::Credential,
       pkcs8_too_much + "PBKDF2 iterations 2147483648 is above 16777216"},
      {"2^24 + 1 PBKDF2 iterations", pkcs8_pbkdf2((1 << 24) + 1), ErrorKind::Credential,
       pkcs8_too_much + "PBKDF2 iterations 16777217"},
      {"2^64 - 1 PBKDF2 iterations", pkcs8_pbkdf2(UINT64_MAX), ErrorKind::Credential,
       pkcs8_too_much + "PBKDF2 iterations 18446744073709551615"},
      {"2^24 PBKDF2 iterations", pkcs8_pbkdf2(1 << 24), ErrorKind::PassphraseRequired, ""},
      {"scrypt 2^15 x 1 x 2^16", pkcs8_scrypt(1 << 15, 1, 1 << 16), ErrorKind::Credential,
       pkcs8_too_much + "scrypt cost 32768 times block size 1 times parallelism 65536 is above 16777216"},
      {"scrypt 2^14 x 8 x 129", pkcs8_scrypt(1 << 14, 8, 129), ErrorKind::Credential, pkcs8_too_much + "scrypt"},
      {"scrypt 2^14 x 8 x 128", pkcs8_scrypt(1 << 14, 8, 128), ErrorKind::PassphraseRequired, ""},
      {"2^31 - 1 PKCS#12 iterations", pkcs8_pkcs12(INT32_MAX), ErrorKind::Credential,
       pkcs8_too_much + "iterations 2147483647 is above 16777216"},
      {"2^24 PKCS#12 iterations", pkcs8_pkcs12(1 << 24), ErrorKind::PassphraseRequired, ""},
  };
  const fs::path path = directory_ / "costly.key";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    // Refused before the passphrase question: a file past a ceiling is never
    // answered with a request for the passphrase.
    auto without = keys::read_private_key(path, std::nullopt);
    ASSERT_FALSE(without);
    ASSERT_EQ(without.error().kind(), c.kind) << without.error().text();
    EXPECT_EQ(without.error().text().substr(0, c.text.size()), c.text) << without.error().text();
    if (c.kind != ErrorKind::Credential) continue;
    auto with = keys::read_private_key(path, std::string(kPassphrase));
    ASSERT_FALSE(with);
    EXPECT_EQ(with.error(), without.error());
  }
}

TEST_F(KeyFiles, FileThatCannotBeReadOrIsNotText) {
  auto missing = keys::read_private_key(directory_ / "no-such-key", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::credential("私钥读取失败：No such file or directory (os error 2)"));

  auto directory = keys::read_private_key(directory_, std::nullopt);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), AppError::credential("私钥读取失败：Is a directory (os error 21)"));

  // A key in a binary form (DER) is no text at all.
  std::string der = read_file(directory_ / "ed25519.der");
  der.push_back('\xff');
  write_file(directory_ / "key.der", der);
  auto binary = keys::read_private_key(directory_ / "key.der", std::string(kPassphrase));
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error(), AppError::credential("私钥读取失败：stream did not contain valid UTF-8"));
}

TEST_F(KeyFiles, KeyOwnershipMoves) {
  auto read = keys::read_private_key(directory_ / "ecdsa", std::nullopt);
  ASSERT_TRUE(read);
  keys::PrivateKey first = std::move(*read);
  keys::PrivateKey second(nullptr);
  second = std::move(first);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.type(), SSH_KEYTYPE_ECDSA_P256);
}

}  // namespace
}  // namespace velkanter::sessions
