#include "sessions/secondary_connection.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "ssh/authentication.hpp"
#include "ssh/host_key_check.hpp"
#include "sessions/ssh_session.hpp"
#include "sessions/terminal_session.hpp"

namespace velkanter::sessions {

asio::awaitable<AppResult<std::shared_ptr<ssh::SshConnection>>> connect_secondary_client(
    asio::any_io_executor executor, std::shared_ptr<SshSession> session, std::chrono::milliseconds time_limit) {
  ssh::ConnectionSettings settings;
  settings.keepalive_interval = kSecondaryKeepalive;
  settings.inactivity_timeout = kSecondaryInactivityLimit;
  settings.tcp_no_delay = true;
  settings.channel_reply_time_limit = kChannelReplyLimit;
  // No handler: remote forwards are asked for on the terminal connection
  // only, so any channel the server opens here is refused.

  ssh::ConnectTarget target = connect_target_for(session->profile, session->confirmed_host_key);
  ssh::HostKeyCheck check = ssh::trusted_key_check(session->confirmed_host_key);
  auto connected =
      co_await ssh::SshConnection::connect(executor, std::move(target), std::move(settings), std::move(check), time_limit);
  if (!connected) {
    if (connected.error().kind == ssh::ConnectFailureKind::TimedOut) co_return fail(AppError::ssh("资源监控连接超时"));
    co_return fail(AppError::ssh("资源监控连接失败：" + display_app_error(connected.error().error)));
  }
  std::shared_ptr<ssh::SshConnection> connection = std::move(*connected);
  auto authenticated = co_await authenticate_client(connection, session->profile, session->password);
  if (!authenticated) co_return fail(std::move(authenticated).error());
  co_return connection;
}

}  // namespace velkanter::sessions
