/*
 * Takes a test from a running Sshd to the output of a command in a few calls. A profile describes
 * the login, connect_trusted opens the transport with the server's ed25519 key as the only trusted
 * one, and connect_as_user authenticates on top of it. exec then opens a channel, starts the
 * command and lets read_all collect messages until the channel is over. The connecting helpers
 * block through run_on and return null after recording a failure, so callers check the pointer;
 * exec and read_all are coroutines that the caller has to run.
 */
#pragma once
// Shared pieces of the SSH tests: a profile for the fixture's server, and
// connecting, authenticating and running a command on it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime.hpp"
#include "ssh/authentication.hpp"
#include "ssh/host_key_check.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/sshd_fixture.hpp"
#include "store/connections.hpp"

namespace velkanter::ssh_testing {

using ssh::SshConnection;

// The profile holds no password; connect_as_user hands it to authenticate_client separately. The
// name nobody stands in when there is no test user, which is enough for tests that end before the
// login.
inline store::ConnectionProfile password_profile(const Sshd& server) {
  store::ConnectionProfile profile;
  profile.id = "00000000-0000-4000-8000-000000000001";
  profile.name = "fixture";
  profile.host = "127.0.0.1";
  profile.port = server.port();
  profile.username = test_user() ? test_user()->name : "nobody";
  profile.auth = store::AuthMethod::Password;
  return profile;
}

// Differs from the password profile only in method and key path, so both carry the same id.
inline store::ConnectionProfile key_profile(const Sshd& server, const fs::path& key_path) {
  store::ConnectionProfile profile = password_profile(server);
  profile.auth = store::AuthMethod::PrivateKey;
  profile.private_key_path = key_path.string();
  return profile;
}

// Polls until the condition holds or the time is up.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, for a condition that came true during the final sleep. It
  // also means that a limit of zero still checks once.
  return condition();
}

// Shortens the wait for a channel reply to 800 ms, so tests with a silent server end quickly. The
// other settings keep their defaults.
inline ssh::ConnectionSettings quick_settings() {
  ssh::ConnectionSettings settings;
  settings.channel_reply_time_limit = std::chrono::milliseconds(800);
  return settings;
}

// Connects trusting the server's ed25519 key.
inline std::shared_ptr<ssh::SshConnection> connect_trusted(AsyncRuntime& runtime, const Sshd& server,
                                                      ssh::ConnectionSettings settings = quick_settings()) {
  // Asks for ed25519 only: a server with several keys might otherwise present another one, which
  // the check would refuse.
  ssh::ConnectTarget target{"127.0.0.1", server.port(), test_user() ? test_user()->name : "nobody",
                                 ssh::host_key_algorithms_for(server.host_key_text("ssh-ed25519"))};
  auto connected = run_on(runtime, ssh::SshConnection::connect(runtime.executor(), target, std::move(settings),
                                                          ssh::trusted_key_check(server.host_key_text("ssh-ed25519")),
                                                          std::chrono::seconds(10)));
  if (!connected) {
    // ADD_FAILURE records the failure and goes on, since an ASSERT cannot be used in a function
    // that returns a value. The server's log is added because the client's error seldom tells the
    // server's side.
    ADD_FAILURE() << "connect failed: " << display_app_error(connected.error().error) << "\n" << server.log();
    return nullptr;
  }
  return *connected;
}

inline std::shared_ptr<ssh::SshConnection> connect_as_user(AsyncRuntime& runtime, const Sshd& server,
                                                      ssh::ConnectionSettings settings = quick_settings()) {
  auto connection = connect_trusted(runtime, server, std::move(settings));
  if (!connection) return nullptr;
  // Needs a test user, as the password is read from it without a check; fixtures make sure of that
  // in SetUp.
  auto authenticated = run_on(runtime, ssh::authenticate_client(connection, password_profile(server),
                                                                     test_user()->password));
  if (!authenticated) {
    ADD_FAILURE() << "authentication failed: " << display_app_error(authenticated.error()) << "\n" << server.log();
    return nullptr;
  }
  return connection;
}

// exit_status stays empty when no status arrived, for instance after a signal or a lost
// connection, which keeps that apart from status 0.
struct CommandOutput {
  std::string out;
  std::string err;
  std::optional<int> exit_status;
  bool eof = false;
};

// Reads a channel until close or the end of the connection.
inline asio::awaitable<CommandOutput> read_all(std::shared_ptr<ssh::SshChannel> channel) {
  CommandOutput output;
  for (;;) {
    ssh::ChannelMessage message = co_await channel->read();
    using Kind = ssh::ChannelMessage::Kind;
    switch (message.kind) {
      case Kind::Data: output.out += message.data; break;
      case Kind::ExtendedData: output.err += message.data; break;
      case Kind::ExitStatus: output.exit_status = message.exit_status; break;
      // Not the end of the loop: the exit status and the close may still follow the EOF.
      case Kind::Eof: output.eof = true; break;
      case Kind::Close:
      // A lost connection returns what was collected so far, just like a normal close. Callers
      // that care must look at eof and exit_status.
      case Kind::Ended: co_return output;
      // The signal is not recorded; it shows only as a missing exit status.
      case Kind::ExitSignal: break;
    }
  }
}

// Fails only if the channel or the command could not be started. A command that ends with a
// nonzero status is still a success here, and the caller checks exit_status.
inline asio::awaitable<AppResult<CommandOutput>> exec(std::shared_ptr<ssh::SshConnection> connection,
                                                      std::string command) {
  auto channel = co_await connection->open_session_channel();
  if (!channel) co_return fail(std::move(channel).error());
  auto started = co_await (*channel)->request_exec(command, "命令执行");
  if (!started) co_return fail(std::move(started).error());
  co_return co_await read_all(*channel);
}

}  // namespace velkanter::ssh_testing
