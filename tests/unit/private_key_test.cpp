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

#include "sessions/private_key.hpp"
#include "sessions/putty_key.hpp"
#include "sessions/ssh_wire.hpp"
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
std::string public_text(const PrivateKey& key) {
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
    auto with_passphrase = read_private_key(path, std::string(kPassphrase));
    ASSERT_TRUE(with_passphrase) << display_app_error(with_passphrase.error());
    EXPECT_EQ(public_text(*with_passphrase), public_keys_[c.type]);
    EXPECT_EQ(with_passphrase->is_rsa(), c.type == "rsa");

    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
      auto without = read_private_key(path, none);
      if (c.encrypted) {
        ASSERT_FALSE(without);
        EXPECT_EQ(without.error().kind(), ErrorKind::PassphraseRequired);
      } else {
        ASSERT_TRUE(without) << display_app_error(without.error());
        EXPECT_EQ(public_text(*without), public_keys_[c.type]);
      }
    }

    auto wrong = read_private_key(path, std::string("wrong passphrase"));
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
      auto read = read_private_key(path, std::string(kPassphrase));
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), AppError::credential("私钥读取失败：unsupported cipher `" + cipher + "`"));
      auto without = read_private_key(path, std::nullopt);
      ASSERT_FALSE(without);
      EXPECT_EQ(without.error().kind(), ErrorKind::PassphraseRequired);
    }
  }
}

TEST_F(KeyFiles, Ed25519InPkcs8FromOpenssl) {
  auto key = read_private_key(directory_ / "ed25519.pkcs8", std::nullopt);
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
      auto converted = putty_key_to_openssh(read_file(directory_ / file), std::string_view(kPassphrase));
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
    auto read = read_private_key(path, c.passphrase);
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
    auto converted = putty_key_to_openssh(with_work(c.memory, c.passes),
                                          c.passphrase ? std::optional<std::string_view>(*c.passphrase) : std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().kind(), c.kind);
    EXPECT_EQ(converted.error().text().substr(0, c.text.size()), c.text) << converted.error().text();
  }
}

TEST_F(KeyFiles, FileThatCannotBeReadOrIsNotText) {
  auto missing = read_private_key(directory_ / "no-such-key", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::credential("私钥读取失败：No such file or directory (os error 2)"));

  auto directory = read_private_key(directory_, std::nullopt);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), AppError::credential("私钥读取失败：Is a directory (os error 21)"));

  // A key in a binary form (DER) is no text at all.
  std::string der = read_file(directory_ / "ed25519.der");
  der.push_back('\xff');
  write_file(directory_ / "key.der", der);
  auto binary = read_private_key(directory_ / "key.der", std::string(kPassphrase));
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error(), AppError::credential("私钥读取失败：stream did not contain valid UTF-8"));
}

TEST_F(KeyFiles, KeyOwnershipMoves) {
  auto read = read_private_key(directory_ / "ecdsa", std::nullopt);
  ASSERT_TRUE(read);
  PrivateKey first = std::move(*read);
  PrivateKey second(nullptr);
  second = std::move(first);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.type(), SSH_KEYTYPE_ECDSA_P256);
}

}  // namespace
}  // namespace velkanter::sessions
