#pragma once
// Test support for everything that talks SSH: a real OpenSSH server on
// 127.0.0.1 with throwaway host keys and its own configuration, the test user
// it lets in, keys made with the usual tools, and a way to run a coroutine on
// the runtime and wait for its result.

#include <gtest/gtest.h>

#include "core/asio.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime.hpp"

namespace velkanter::ssh_testing {

namespace fs = std::filesystem;

// The account the servers let in. Made once per machine (useradd, chpasswd)
// when the tests run as root; its password is random and kept in a file only
// root can read, so that parallel test processes agree on it.
struct TestUser {
  std::string name;
  std::string password;
};

// Creates the user if needed; none when the tests cannot (not root).
const std::optional<TestUser>& test_user();

// Skips the current test when no test user can exist here.
#define VELKANTER_REQUIRE_TEST_USER()                                          \
  do {                                                                         \
    if (!::velkanter::ssh_testing::test_user()) GTEST_SKIP() << "needs root";  \
  } while (false)

std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);
// Runs a command through /bin/sh; answers its standard output. Fails the
// test when it exits with another status than 0.
std::string run_shell(const std::string& command);
std::string shell_quote(const std::string& text);

// A directory of its own under the temporary directory, readable by the test
// user (the server reads authorized keys as that user).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& purpose);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A 127.0.0.1 port nobody listens on at the moment of the call.
std::uint16_t free_port();

// One sshd -D -e in the foreground, on a free port of 127.0.0.1, with ed25519
// and RSA host keys made for it. `extra_config` is appended to the
// configuration (Match blocks and the like). `sftp_subsystem` is the
// command of its "sftp" subsystem; empty leaves the subsystem out. Every
// session runs through tests/harness/session-shell, without the account's
// shell start-up files, unless `start_up` asks for the login shell as a real
// server runs it.
enum class StartUpFiles { Skipped, Read };

class Sshd {
 public:
  explicit Sshd(std::string extra_config = {}, std::string sftp_subsystem = "internal-sftp",
                StartUpFiles start_up = StartUpFiles::Skipped);
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  ~Sshd();

  // Ends the server and every connection it serves.
  void stop();
  // Starts it again on the same port with the same keys.
  void start();
  // Starts it again in a mount namespace of its own, in which the shell
  // start-up files of the machine and the test user (/etc/profile,
  // /etc/bash.bashrc, ~/.profile, ~/.bashrc, ...) are replaced by ones that
  // each append their own path to `marks` when a shell reads them.
  void plant_start_up_files(const fs::path& marks);
  // Stops or continues the processes serving the open connections (not the
  // listener): a server that has gone silent.
  void freeze_connections();
  void thaw_connections();
  // Bytes that clients sent to the open connections and the server has not
  // read yet: what a frozen server has been sent since.
  std::size_t unread_bytes() const;

  std::uint16_t port() const { return port_; }
  const fs::path& dir() const { return scratch_.path(); }
  // "ssh-ed25519" or "ssh-rsa": the public key file and its text without
  // the comment.
  fs::path host_key_public_path(const std::string& algorithm) const;
  std::string host_key_text(const std::string& algorithm) const;
  // Lets the test user in with this public key file.
  void authorize_key(const fs::path& public_key_path);
  std::string log() const;

 private:
  std::vector<int> connection_processes() const;
  bool enter_planted_namespace() const;
  // Points the configuration at another port, for a start that lost its own.
  void move_to_port(std::uint16_t port);

  ScratchDir scratch_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  int port_retries_ = 0;
  // Planted file and the file it stands over.
  std::vector<std::pair<std::string, std::string>> planted_;
};

// The base of a suite whose tests share one server of the default
// configuration, started before its first test when the test account can be
// had; a suite that needs another configuration starts its own.
class SshdPerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test_user()) server_ = new Sshd();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static inline Sshd* server_ = nullptr;
};

// A TCP listener on 127.0.0.1 that accepts into its backlog and never says a
// word. Once its backlog is full, further connects to it hang.
class SilentListener {
 public:
  explicit SilentListener(int backlog = 16);
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Runs the awaitable on the runtime and waits for its value (at most a
// minute, then the test fails loudly instead of hanging).
template <class T>
T run_on(AsyncRuntime& runtime, asio::awaitable<T> work) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      runtime.executor(),
      [&promise, work = std::move(work)]() mutable -> asio::awaitable<void> {
        promise.set_value(co_await std::move(work));
      },
      asio::detached);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the SSH operation did not finish within a minute";
    std::abort();
  }
  return future.get();
}

inline void run_on(AsyncRuntime& runtime, asio::awaitable<void> work) {
  std::promise<void> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      runtime.executor(),
      [&promise, work = std::move(work)]() mutable -> asio::awaitable<void> {
        co_await std::move(work);
        promise.set_value();
      },
      asio::detached);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the SSH operation did not finish within a minute";
    std::abort();
  }
  future.get();
}

}  // namespace velkanter::ssh_testing
