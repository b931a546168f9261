#include "ssh/host_key_discovery.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <memory>
#include <optional>

#include "ssh/host_key_check.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::ssh {

namespace {

ConnectionSettings probe_settings() {
  ConnectionSettings settings;
  settings.keepalive_interval = std::chrono::milliseconds(0);
  settings.inactivity_timeout = std::chrono::seconds(15);
  settings.tcp_no_delay = false;
  return settings;
}

AppResult<HostKeyInfo> describe_key(ssh_key key) {
  auto text = server_key_text(key);
  if (!text) return fail(std::move(text).error());
  auto fingerprint = key_fingerprint(key);
  if (!fingerprint) return fail(std::move(fingerprint).error());
  HostKeyInfo info;
  info.code = "host_key_confirmation";
  info.algorithm = text->substr(0, text->find(' '));
  info.fingerprint = std::move(*fingerprint);
  info.host_key = std::move(*text);
  return info;
}

}  // namespace

asio::awaitable<AppResult<HostKeyInfo>> probe_host_key(asio::any_io_executor executor,
                                                       store::ConnectionProfile profile,
                                                       std::chrono::milliseconds time_limit) {
  auto captured = std::make_shared<std::optional<HostKeyInfo>>();
  HostKeyCheck capture = [captured](ssh_key key) -> AppResult<void> {
    auto info = describe_key(key);
    if (!info) return fail(std::move(info).error());
    if (!*captured) *captured = std::move(*info);
    // Never trusted: the probe ends here, before any authentication.
    return fail(AppError::ssh("host key refused"));
  };
  ConnectTarget target{profile.host, profile.port, profile.username, {}};
  auto attempt = SshConnection::connect(std::move(executor), std::move(target), probe_settings(),
                                        std::move(capture), time_limit);
  auto connection = co_await std::move(attempt);
  if (*captured) co_return std::move(**captured);
  if (!connection && connection.error().kind == ConnectFailureKind::TimedOut) {
    co_return fail(AppError::ssh("读取服务器身份超时，请检查 SSH 服务"));
  }
  co_return fail(AppError::ssh("服务器未提供主机公钥"));
}

asio::awaitable<AppResult<HostKeyInfo>> discover_host_key(asio::any_io_executor executor,
                                                          store::ConnectionProfile profile,
                                                          const host_keys::KnownHostStore& store,
                                                          std::chrono::milliseconds time_limit) {
  auto probe = probe_host_key(std::move(executor), profile, time_limit);
  auto probed = co_await std::move(probe);
  if (!probed) co_return probed;
  HostKeyInfo info = std::move(*probed);
  const auto stored = lookup_known_host(store, profile.host, profile.port);
  if (!stored) co_return info;
  if (*stored == info.host_key) {
    info.code = "host_key_known";
    co_return info;
  }
  auto previous = key_text_fingerprint(*stored);
  if (!previous) co_return fail(AppError::storage(previous.error()));
  info.changed = true;
  info.previous_fingerprint = std::move(*previous);
  co_return info;
}

}  // namespace velkanter::ssh
