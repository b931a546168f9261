// Client authentication against a real server: passwords, every key form
// with and without its passphrase, and a server that wants two methods.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "ssh/ssh_support.hpp"

namespace velkanter::ssh_testing {
namespace {

// Suite setup starts one server and generates three key pairs, rewriting each into several file
// formats and recording every result in a shared list. The tests then run profiles through one
// helper that flattens the outcome to a string, so success and each user-visible error are
// compared the same way. Server, key directory and list are static and live for the whole suite;
// the tests dereference them, so setup must have run in full first.
constexpr const char* kPassphrase = "correct horse";

class AuthenticationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a test user the statics stay null, so SetUp has to keep the test bodies from
    // running.
    if (!test_user()) return;
    server_ = new Sshd();
    keys_ = new ScratchDir("client-keys");
    // Must be written before the loop, because puttygen reads the new passphrase from this file.
    write_text(keys_->path() / "passphrase", kPassphrase);
    for (const auto& [type, bits] : std::vector<std::pair<std::string, std::string>>{
             {"ed25519", ""}, {"rsa", "2048"}, {"ecdsa", "256"}}) {
      make_key_forms(type, bits);
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete keys_;
    keys_ = nullptr;
    // The entries point into the deleted directory, and a repeated run of the suite would append
    // to them.
    forms_.clear();
  }
  void SetUp() override { VELKANTER_REQUIRE_TEST_USER(); }

  static void make_key_forms(const std::string& type, const std::string& bits) {
    const fs::path base = keys_->path() / type;
    // Empty bits leave out -b, as for ed25519, whose key size is fixed.
    run_shell("ssh-keygen -q -t " + type + (bits.empty() ? "" : " -b " + bits) + " -N '' -C 'test key' -f " +
              shell_quote(base.string()));
    // One authorization covers all later forms, since converting changes the file format and not
    // the key pair.
    server_->authorize_key(base.string() + ".pub");
    forms_.push_back({type + " OpenSSH", base, false});
    // The passphrase goes between single quotes because it contains a space; it must not contain a
    // single quote itself.
    copy_converted(base, type + ".openssh.enc", std::string("-N '") + kPassphrase + "'", type + " OpenSSH", true);
    // PKCS#1 and SEC1 have no Ed25519 variant. That type therefore ends up with 6 forms, while RSA
    // and ECDSA get 10 each, 26 in total.
    if (type != "ed25519") {
      // RSA gives PKCS#1, ECDSA gives SEC1.
      const std::string pem = type == "rsa" ? " PEM PKCS#1" : " PEM SEC1";
      copy_converted(base, type + ".pem", "-N '' -m PEM", type + pem, false);
      copy_converted(base, type + ".pem.enc", std::string("-N '") + kPassphrase + "' -m PEM", type + pem, true);
      copy_converted(base, type + ".pkcs8", "-N '' -m PKCS8", type + " PKCS#8", false);
      copy_converted(base, type + ".pkcs8.enc", std::string("-N '") + kPassphrase + "' -m PKCS8", type + " PKCS#8",
                     true);
    }
    const std::string passphrase_file = shell_quote((keys_->path() / "passphrase").string());
    for (const std::string version : {"2", "3"}) {
      // Low cost settings keep the version 3 passphrase derivation quick.
      const std::string params = " --ppk-param version=" + version + ",passes=1,memory=64";
      const fs::path plain = keys_->path() / (type + ".v" + version + ".ppk");
      const fs::path encrypted = keys_->path() / (type + ".v" + version + ".enc.ppk");
      run_shell("puttygen " + shell_quote(base.string()) + " -O private -o " + shell_quote(plain.string()) + params);
      run_shell("puttygen " + shell_quote(base.string()) + " -O private -o " + shell_quote(encrypted.string()) +
                params + " --new-passphrase " + passphrase_file);
      forms_.push_back({type + " PuTTY v" + version, plain, false});
      forms_.push_back({type + " PuTTY v" + version, encrypted, true});
    }
  }

  static void copy_converted(const fs::path& base, const std::string& name, const std::string& options,
                             const std::string& label, bool encrypted) {
    const fs::path copy = keys_->path() / name;
    // ssh-keygen -p rewrites its file in place, so it works on a copy; the base must stay
    // unencrypted for the later conversions and for puttygen.
    fs::copy_file(base, copy, fs::copy_options::overwrite_existing);
    run_shell("ssh-keygen -q -p -P '' " + options + " -f " + shell_quote(copy.string()));
    forms_.push_back({label, copy, encrypted});
  }

  // The display text of the outcome, or "ok".
  std::string authenticate(const Sshd& server, store::ConnectionProfile profile,
                           std::optional<std::string> password) {
    auto connection = connect_trusted(runtime_, server);
    // Matches no expected text, so a failed connection shows up as its own mismatch.
    if (!connection) return "no connection";
    auto result = run_on(runtime_, ssh::authenticate_client(connection, std::move(profile), std::move(password)));
    if (result) return "ok";
    return display_app_error(result.error());
  }

  // Plain and encrypted variants may share a label; the flag tells them apart and selects the
  // expectations.
  struct KeyForm {
    std::string label;
    fs::path path;
    bool encrypted;
  };
  static Sshd* server_;
  static ScratchDir* keys_;
  static std::vector<KeyForm> forms_;
  // Not static: gtest builds a new fixture object for each test, so each test gets its own
  // runtime.
  AsyncRuntime runtime_{4};
};

Sshd* AuthenticationTest::server_ = nullptr;
ScratchDir* AuthenticationTest::keys_ = nullptr;
std::vector<AuthenticationTest::KeyForm> AuthenticationTest::forms_;

TEST_F(AuthenticationTest, Passwords) {
  const store::ConnectionProfile profile = password_profile(*server_);
  EXPECT_EQ(authenticate(*server_, profile, test_user()->password), "ok");
  EXPECT_EQ(authenticate(*server_, profile, "wrong password"), "用户名或密码不正确，请重新输入");
  // An empty password is still tried and rejected, whereas an absent one gives a credential error.
  EXPECT_EQ(authenticate(*server_, profile, ""), "用户名或密码不正确，请重新输入");
  EXPECT_EQ(authenticate(*server_, profile, std::nullopt), "凭据错误：密码未保存或无法读取");

  store::ConnectionProfile stranger = profile;
  stranger.username = "nobody";
  // An unsuitable user name yields the same text as a wrong password.
  EXPECT_EQ(authenticate(*server_, stranger, test_user()->password), "用户名或密码不正确，请重新输入");
}

TEST_F(AuthenticationTest, EveryKeyFormWithAndWithoutItsPassphrase) {
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(forms_.empty());
  for (const KeyForm& form : forms_) {
    SCOPED_TRACE(form.label + (form.encrypted ? " encrypted" : " plain"));
    const store::ConnectionProfile profile = key_profile(*server_, form.path);
    if (!form.encrypted) {
      EXPECT_EQ(authenticate(*server_, profile, std::nullopt), "ok");
      // A password given for a plain key is not used.
      EXPECT_EQ(authenticate(*server_, profile, "unused"), "ok");
      continue;
    }
    EXPECT_EQ(authenticate(*server_, profile, std::nullopt), "此私钥已加密，请输入私钥口令后继续");
    // Unlike in the password test, empty and absent mean the same here: both ask for the
    // passphrase.
    EXPECT_EQ(authenticate(*server_, profile, ""), "此私钥已加密，请输入私钥口令后继续");
    EXPECT_EQ(authenticate(*server_, profile, "wrong passphrase"), "私钥口令不正确，请重新输入");
    EXPECT_EQ(authenticate(*server_, profile, kPassphrase), "ok");
  }
}

TEST_F(AuthenticationTest, KeyProfileFailures) {
  store::ConnectionProfile without_path = key_profile(*server_, "unused");
  // Clears the path given above, so its value never matters.
  without_path.private_key_path.reset();
  EXPECT_EQ(authenticate(*server_, without_path, std::nullopt), "私钥路径为空");

  // The expected text includes the operating system's own wording for a missing file.
  EXPECT_EQ(authenticate(*server_, key_profile(*server_, keys_->path() / "missing"), std::nullopt),
            "凭据错误：私钥读取失败：No such file or directory (os error 2)");

  // A valid key the server does not know.
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote((keys_->path() / "stranger").string()));
  EXPECT_EQ(authenticate(*server_, key_profile(*server_, keys_->path() / "stranger"), std::nullopt),
            "用户名或密码不正确，请重新输入");
}

TEST_F(AuthenticationTest, APartialSuccessIsAFailure) {
  // A separate server keeps the two-method rule away from the shared one. The key is accepted, but
  // the password step is still open, and the client must report that as a rejection.
  Sshd two_methods("AuthenticationMethods publickey,password\n");
  two_methods.authorize_key(keys_->path() / "ed25519.pub");
  EXPECT_EQ(authenticate(two_methods, key_profile(two_methods, keys_->path() / "ed25519"), std::nullopt),
            "用户名或密码不正确，请重新输入");
}

}  // namespace
}  // namespace velkanter::ssh_testing
