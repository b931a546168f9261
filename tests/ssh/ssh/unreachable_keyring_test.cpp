// Logins in a process whose session bus has no keyring at all (a desktop
// without a Secret Service): connect_saved through velkanter-invoke against
// a real OpenSSH server. A key that needs no secret still logs in; a login
// that needs one answers the keyring's failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ssh/ssh_support.hpp"
#include "store/connections.hpp"

namespace velkanter::ssh_testing {
namespace {

// The server and two key files are made once for the suite. Each test saves one profile and lets a
// separate process connect with it, so that process can have an environment without a keyring
// while this one keeps its own.
class UnreachableKeyringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test_user()) return;
    server_ = new Sshd();
    keys_ = new ScratchDir("unreachable-keys");
    const std::string plain = (keys_->path() / "plain").string();
    run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote(plain));
    server_->authorize_key(plain + ".pub");
    const std::string encrypted = (keys_->path() / "encrypted").string();
    run_shell("ssh-keygen -q -t ed25519 -N 'a passphrase' -f " + shell_quote(encrypted));
    // Both keys are authorized, so a failure with the encrypted one comes from its passphrase and
    // not from the server turning the key down.
    server_->authorize_key(encrypted + ".pub");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete keys_;
    keys_ = nullptr;
  }
  void SetUp() override { VELKANTER_REQUIRE_TEST_USER(); }

  // connect_saved in a process of its own whose bus address leads nowhere.
  std::string connect_saved(const store::ConnectionProfile& profile) {
    // New for each call and removed on return, so no saved state passes from one login to the
    // next.
    ScratchDir data("unreachable-data");
    EXPECT_TRUE(store::write_database(data.path() / "connections.json", {1, {profile}}));
    // The host key is trusted beforehand; otherwise the answer could be about an unknown server
    // instead of the login. The brackets and port are the known_hosts form for a port other than
    // 22.
    write_text(data.path() / "known_hosts", "[127.0.0.1]:" + std::to_string(server_->port()) + " " +
                                                server_->host_key_text("ssh-ed25519") + "\n");
    // env -i drops everything inherited, including the address of a real session bus. The bus path
    // names a socket that was never created, and the runtime directory is the scratch one, so no
    // bus is found there either. Only stdout is kept, which carries the answer.
    const std::string command =
        "env -i PATH=/usr/bin:/bin HOME=" + shell_quote(data.path().string()) +
        " XDG_RUNTIME_DIR=" + shell_quote(data.path().string()) +
        " DBUS_SESSION_BUS_ADDRESS=unix:path=" + shell_quote((data.path() / "no-bus").string()) +
        " VELKANTER_DATA_DIR=" + shell_quote(data.path().string()) + " " + VELKANTER_INVOKE_BINARY +
        " connect_saved " + shell_quote("{\"profileId\":\"" + profile.id + "\"}") + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // This text begins like neither expected answer, so the calling test fails and prints it.
    if (pipe == nullptr) return "no process";
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
  }

  static Sshd* server_;
  static ScratchDir* keys_;
};

Sshd* UnreachableKeyringTest::server_ = nullptr;
ScratchDir* UnreachableKeyringTest::keys_ = nullptr;

TEST_F(UnreachableKeyringTest, KeyWithoutPassphraseLogsIn) {
  const std::string answer = connect_saved(key_profile(*server_, keys_->path() / "plain"));
  // Only the beginning is compared, because the value that follows ok is not known in advance.
  EXPECT_TRUE(answer.starts_with("{\"ok\":\"")) << answer << server_->log();
}

TEST_F(UnreachableKeyringTest, LoginsThatNeedASecretAnswerTheKeyringFailure) {
  // Ends after the fixed part of the message; the reason behind it comes from the platform and may
  // vary.
  const std::string expected = "{\"error\":\"凭据错误：Couldn't access platform secure storage: ";
  // Two ways to need a secret: the passphrase of a key and the password of an account. Both must
  // fail with the same text.
  const store::ConnectionProfile needing[] = {
      key_profile(*server_, keys_->path() / "encrypted"),
      password_profile(*server_),
  };
  for (const store::ConnectionProfile& profile : needing) {
    const std::string answer = connect_saved(profile);
    EXPECT_TRUE(answer.starts_with(expected)) << answer;
  }
}

}  // namespace
}  // namespace velkanter::ssh_testing
