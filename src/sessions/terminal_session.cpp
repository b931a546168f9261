#include "sessions/terminal_session.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "core/runtime.hpp"
#include "platform/random.hpp"
#include "ssh/authentication.hpp"
#include "ssh/host_key_check.hpp"
#include "sessions/session_events.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter::sessions {

namespace {

ssh::ConnectionSettings terminal_client_settings(std::shared_ptr<RemoteForwardRegistry> forwards, RemoteForwardRelay relay,
                                            const asio::any_io_executor& executor) {
  ssh::ConnectionSettings settings;
  settings.keepalive_interval = kTerminalKeepalive;
  settings.inactivity_timeout = std::chrono::milliseconds(0);
  settings.tcp_no_delay = true;
  settings.channel_reply_time_limit = kChannelReplyLimit;
  settings.accepts_forwarded_tcpip = [forwards](const ssh::ForwardedTcpipOpen& open) {
    return forwards->find_for_channel(open.connected_address, open.connected_port).has_value();
  };
  settings.forwarded_tcpip = forwarded_channel_router(std::move(forwards), std::move(relay), executor);
  return settings;
}

AppError connect_failure_error(const ssh::ConnectFailure& failure, std::uint64_t limit_secs) {
  if (failure.kind == ssh::ConnectFailureKind::TimedOut) {
    return AppError::ssh("连接超时（" + std::to_string(limit_secs) + " 秒），请检查主机或网络");
  }
  return AppError::ssh(display_app_error(failure.error));
}

asio::awaitable<void> close_unrouted(std::shared_ptr<ssh::SshChannel> channel) { co_await channel->close(); }

}  // namespace

std::uint64_t clamp_connect_timeout(std::uint64_t seconds) {
  return std::clamp(seconds, kShortestConnectLimitSecs, kLongestConnectLimitSecs);
}

ssh::ForwardedTcpipHandler forwarded_channel_router(std::shared_ptr<RemoteForwardRegistry> forwards,
                                               RemoteForwardRelay relay, asio::any_io_executor executor) {
  return [forwards = std::move(forwards), relay = std::move(relay), executor = std::move(executor)](
             std::shared_ptr<ssh::SshChannel> channel, ssh::ForwardedTcpipOpen open) {
    auto target = forwards->find_for_channel(open.connected_address, open.connected_port);
    if (!target || !relay) {
      // Closed rather than left open, so that whoever connected on the
      // server's side sees the connection end.
      spawn_task(executor, "关闭未登记的转发通道", close_unrouted(std::move(channel)));
      return;
    }
    // The rule has no error slot for the channels the server opens.
    spawn_task(executor, "远程转发通道", relay(std::move(channel), std::move(*target)));
  };
}

ssh::ConnectTarget connect_target_for(const store::ConnectionProfile& profile, const std::string& trusted_key) {
  return ssh::ConnectTarget{profile.host, profile.port, profile.username, ssh::host_key_algorithms_for(trusted_key)};
}

asio::awaitable<AppResult<OpenedSession>> open_terminal_session(asio::any_io_executor executor,
                                                                ConnectRequest request) {
  SessionSender sender = SessionSender::open_channel();
  const std::string session_id = platform::new_uuid_v4();
  publish_session_status(sender, session_id, SessionStatus::Connecting);

  auto forwards = std::make_shared<RemoteForwardRegistry>();
  ssh::ConnectionSettings settings = terminal_client_settings(forwards, std::move(request.relay_remote_forward), executor);
  const std::string trusted_key = request.host_key.value_or(std::string());
  const std::uint64_t limit_secs = clamp_connect_timeout(request.timeout_secs);
  ssh::ConnectTarget target = connect_target_for(request.profile, trusted_key);
  ssh::HostKeyCheck check = ssh::trusted_key_check(trusted_key);
  const std::chrono::milliseconds limit = std::chrono::seconds(limit_secs);
  auto connected =
      co_await ssh::SshConnection::connect(executor, std::move(target), std::move(settings), std::move(check), limit);
  if (!connected) co_return fail(connect_failure_error(connected.error(), limit_secs));
  std::shared_ptr<ssh::SshConnection> connection = std::move(*connected);

  publish_session_status(sender, session_id, SessionStatus::Authenticating);
  auto authenticated = co_await authenticate_client(connection, request.profile, request.password);
  if (!authenticated) co_return fail(std::move(authenticated).error());

  auto opened = co_await connection->open_session_channel();
  if (!opened) co_return fail(std::move(opened).error());
  std::shared_ptr<ssh::SshChannel> channel = std::move(*opened);
  ssh::PtyRequest terminal{"xterm-256color", 120, 32};
  auto pty = co_await channel->request_pty(std::move(terminal), "终端");
  if (!pty) co_return fail(std::move(pty).error());
  auto shell = co_await channel->request_shell("Shell");
  if (!shell) co_return fail(std::move(shell).error());

  auto session = std::make_shared<SshSession>();
  session->id = session_id;
  session->profile = request.profile;
  session->confirmed_host_key = trusted_key;
  session->password = request.password;
  session->connection = std::make_shared<AsyncSlot<std::shared_ptr<ssh::SshConnection>>>(connection);
  session->events = sender;
  session->remote_forwards = forwards;
  {
    // Nobody else knows the session yet, so the slot is free at once.
    auto slot = co_await session->shell.lock();
    *slot = channel;
  }
  request.sessions->insert(session_id, session);
  publish_session_status(sender, session_id, SessionStatus::Connected);

  SessionReceiver receiver = sender.subscribe();
  std::shared_ptr<OutputFlow> flow = session->output_flow;
  auto pump_failed = [sender, session_id](std::string text) {
    publish_session_status(sender, session_id, SessionStatus::Closed, "终端输出读取异常结束：" + text);
  };
  spawn_task(executor, "终端输出", pump_session_output(session_id, channel, sender, flow), std::move(pump_failed));
  co_return OpenedSession{session_id, std::move(receiver), std::move(flow)};
}

}  // namespace velkanter::sessions
