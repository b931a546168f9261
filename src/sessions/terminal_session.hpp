#pragma once
// Opening an interactive terminal session: connect under the time limit,
// accept only the trusted host key, authenticate, start a shell on an
// "xterm-256color" pseudo-terminal of 120 by 32, register the session and
// start its output pump.

#include "core/asio.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/output_flow.hpp"
#include "sessions/remote_forward_registry.hpp"
#include "sessions/session_channel.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/ssh_connection.hpp"
#include "store/connections.hpp"

namespace velkanter::sessions {

inline constexpr std::uint64_t kShortestConnectLimitSecs = 3;
inline constexpr std::uint64_t kLongestConnectLimitSecs = 120;
inline constexpr std::chrono::seconds kTerminalKeepalive{20};
inline constexpr std::chrono::milliseconds kChannelReplyLimit{8000};

// Relays one channel that the server opened for a remote forward to the
// rule's local target; the forwarding room gives it from the top.
using RemoteForwardRelay =
    std::function<asio::awaitable<void>(std::shared_ptr<ssh::SshChannel> channel, RemoteForwardTarget target)>;

struct ConnectRequest {
  store::ConnectionProfile profile;
  // The password, or for a key profile the key's passphrase.
  std::optional<std::string> password;
  // The only server key accepted, in OpenSSH text form; none refuses every
  // server.
  std::optional<std::string> host_key;
  SessionRegistry* sessions = nullptr;
  // Clamped to 3..120 seconds.
  std::uint64_t timeout_secs = 15;
  RemoteForwardRelay relay_remote_forward;
};

struct OpenedSession {
  std::string session_id;
  // Subscribed after "connected" was published and before the pump started,
  // so that it holds every piece of output from the first on.
  SessionReceiver receiver;
  // The session's output flow, for the forwarder of that receiver.
  std::shared_ptr<OutputFlow> flow;
};

std::uint64_t clamp_connect_timeout(std::uint64_t seconds);

// Routes the channels the server opens for remote forwards: a channel whose
// bind address and port match an entry of `forwards` is relayed to its
// target by `relay`, as a task on `executor`; any other is closed at once.
ssh::ForwardedTcpipHandler forwarded_channel_router(std::shared_ptr<RemoteForwardRegistry> forwards,
                                               RemoteForwardRelay relay, asio::any_io_executor executor);

// The trusted key decides alone; the offered host-key algorithms follow its
// type, so that a server with several keys shows the one that was trusted.
ssh::ConnectTarget connect_target_for(const store::ConnectionProfile& profile, const std::string& trusted_key);

// Failures: Ssh "连接超时（{n} 秒），请检查主机或网络"; Ssh whose text is the
// display text of the connect failure (host key, resolution, TCP, key
// exchange); the authentication errors unchanged; the channel, terminal and
// shell errors. A failure registers nothing and publishes nothing further.
asio::awaitable<AppResult<OpenedSession>> open_terminal_session(asio::any_io_executor executor,
                                                                ConnectRequest request);

}  // namespace velkanter::sessions
