#include "forwarding/forward_runner.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "forwarding/channel_relay.hpp"
#include "forwarding/forward_listener.hpp"
#include "forwarding/remote_forward_registry.hpp"
#include "sessions/ssh_errors.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter {
namespace {

// The session connection's strand (it never changes for a session), or a
// strand of its own when the connection is gone already.
asio::awaitable<asio::any_io_executor> relay_executor(std::shared_ptr<ConnectionSlot> connection,
                                                     asio::any_io_executor runtime) {
  auto held = co_await connection->lock();
  if (*held) co_return asio::any_io_executor((*held)->strand());
  co_return asio::any_io_executor(asio::make_strand(runtime));
}

asio::awaitable<AppResult<void>> start_listener(std::shared_ptr<ForwardRule> rule, SessionRegistry& sessions) {
  const asio::any_io_executor runtime = co_await asio::this_coro::executor;
  std::string bind_host = rule->bind_host;
  auto acceptor = co_await bind_forward_listener(runtime, std::move(bind_host), rule->bind_port);
  if (!acceptor) co_return fail(std::move(acceptor).error());
  auto session = get_session(sessions, rule->session_id);
  if (!session) co_return fail(std::move(session).error());
  std::shared_ptr<ConnectionSlot> connection = (*session)->connection;
  session->reset();
  const asio::any_io_executor relays = co_await relay_executor(connection, runtime);
  // The listener moves onto the connection's strand as well: an accepted
  // connection starts where it will be relayed.
  asio::error_code error;
  const auto protocol = acceptor->local_endpoint(error).protocol();
  const auto handle = acceptor->release(error);
  asio::ip::tcp::acceptor listening(relays);
  if (!error) listening.assign(protocol, handle, error);
  if (error) co_return fail(AppError::io(socket_error_text(error)));
  auto listener = ListenerHandle::start(relays, std::move(listening), relays, rule, std::move(connection));
  // Set together with the handle, so that a stop that sees the flag also
  // finds the listener.
  std::lock_guard task_lock(rule->task_mutex);
  rule->task = std::move(listener);
  rule->active.store(true);
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<std::uint16_t>> ask_server(std::shared_ptr<ConnectionSlot> connection, std::string address,
                                                     std::uint16_t port) {
  auto held = co_await connection->lock();
  if (!*held) co_return fail(sessions::map_ssh_error(sessions::SshFailure::ended()));
  co_return co_await (*held)->request_tcpip_forward(std::move(address), port);
}

asio::awaitable<void> cancel_on_server(std::shared_ptr<ConnectionSlot> connection, std::string address,
                                       std::uint16_t port) {
  auto held = co_await connection->lock();
  if (*held) (void)co_await (*held)->cancel_tcpip_forward(std::move(address), port);
}

asio::awaitable<AppResult<void>> start_remote(std::shared_ptr<ForwardRule> rule, SessionRegistry& sessions) {
  auto session = get_session(sessions, rule->session_id);
  if (!session) co_return fail(std::move(session).error());
  std::shared_ptr<ConnectionSlot> connection = (*session)->connection;
  std::shared_ptr<RemoteForwardRegistry> registry = (*session)->remote_forwards;
  session->reset();
  // In place before the server is asked: a channel it opens as soon as it
  // accepts finds its target.
  std::optional<RemoteForwardTarget> replaced =
      registry->insert(rule->bind_host, rule->bind_port, {rule->target_host, rule->target_port, rule->counters});
  std::string address = rule->bind_host;
  auto answered = co_await ask_server(std::move(connection), std::move(address), rule->bind_port);
  if (!answered) {
    // A rule already running on the same address keeps its entry.
    registry->withdraw(rule->bind_host, rule->bind_port, rule->counters.get(), std::move(replaced));
    co_return fail(AppError::ssh("远程转发启动失败：" + answered.error().text()));
  }
  rule->active.store(true);
  co_return AppResult<void>{};
}

asio::awaitable<void> stop_remote(const ForwardRule& rule, SessionRegistry& sessions) {
  auto session = get_session(sessions, rule.session_id);
  if (!session) co_return;
  // Another rule may have taken the key since; its entry stays.
  (*session)->remote_forwards->withdraw(rule.bind_host, rule.bind_port, rule.counters.get());
  std::shared_ptr<ConnectionSlot> connection = (*session)->connection;
  session->reset();
  std::string address = rule.bind_host;
  co_await cancel_on_server(std::move(connection), std::move(address), rule.bind_port);
}

}  // namespace

asio::awaitable<AppResult<void>> start_forward_rule(std::shared_ptr<ForwardRule> rule, SessionRegistry& sessions) {
  if (rule->kind == ForwardKind::Remote) co_return co_await start_remote(std::move(rule), sessions);
  co_return co_await start_listener(std::move(rule), sessions);
}

asio::awaitable<void> stop_forward_rule(std::shared_ptr<ForwardRule> rule, SessionRegistry& sessions) {
  if (!rule->active.exchange(false)) co_return;
  if (rule->kind == ForwardKind::Remote) {
    co_await stop_remote(*rule, sessions);
    co_return;
  }
  std::shared_ptr<ListenerHandle> listener;
  {
    std::lock_guard task_lock(rule->task_mutex);
    listener = std::move(rule->task);
  }
  if (listener) co_await listener->stop();
}

}  // namespace velkanter
