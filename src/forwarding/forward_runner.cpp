#include "forwarding/forward_runner.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "forwarding/channel_relay.hpp"
#include "forwarding/forward_listener.hpp"
#include "sessions/remote_forward_registry.hpp"
#include "ssh/ssh_errors.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter::forwarding {
namespace {

// The session connection's strand (it never changes for a session), or a
// strand of its own when the connection is gone already.
asio::awaitable<asio::any_io_executor> relay_executor(std::shared_ptr<ConnectionSlot> connection,
                                                     asio::any_io_executor runtime) {
  auto held = co_await connection->lock();
  if (*held) co_return asio::any_io_executor((*held)->strand());
  co_return asio::any_io_executor(asio::make_strand(runtime));
}

// The end of a claimed start. Whatever it held goes once the start is over:
// on its way out without commit(), the claim is given back.
class StartInProgress {
 public:
  explicit StartInProgress(ForwardRule& rule) : rule_(rule) {}
  StartInProgress(const StartInProgress&) = delete;
  StartInProgress& operator=(const StartInProgress&) = delete;
  ~StartInProgress() {
    if (ended_) return;
    std::lock_guard task_lock(rule_.task_mutex);
    rule_.starting = false;
    rule_.stop_requested = false;
  }

  // Under the task lock, so that a stop comes either before (and is seen
  // here: answers false, nothing is put into service) or after (and finds
  // the rule active). `enter_service` runs only without such a stop.
  template <class EnterService>
  bool commit(EnterService enter_service) {
    std::lock_guard task_lock(rule_.task_mutex);
    ended_ = true;
    rule_.starting = false;
    if (std::exchange(rule_.stop_requested, false)) return false;
    enter_service();
    rule_.active.store(true);
    return true;
  }

 private:
  ForwardRule& rule_;
  bool ended_ = false;
};

asio::awaitable<AppResult<void>> start_listener(std::shared_ptr<ForwardRule> rule, sessions::SessionRegistry& sessions) {
  StartInProgress start(*rule);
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
  // Without the commit, the listening socket closes here, unused.
  start.commit([&] {
    rule->task = ListenerHandle::start(relays, std::move(listening), relays, rule, std::move(connection));
  });
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<std::uint16_t>> ask_server(std::shared_ptr<ConnectionSlot> connection, std::string address,
                                                     std::uint16_t port) {
  auto held = co_await connection->lock();
  if (!*held) co_return fail(ssh::map_ssh_error(ssh::SshFailure::ended()));
  co_return co_await (*held)->request_tcpip_forward(std::move(address), port);
}

asio::awaitable<void> cancel_on_server(std::shared_ptr<ConnectionSlot> connection, std::string address,
                                       std::uint16_t port) {
  auto held = co_await connection->lock();
  if (*held) (void)co_await (*held)->cancel_tcpip_forward(std::move(address), port);
}

asio::awaitable<AppResult<void>> start_remote(std::shared_ptr<ForwardRule> rule, sessions::SessionRegistry& sessions) {
  StartInProgress start(*rule);
  auto session = get_session(sessions, rule->session_id);
  if (!session) co_return fail(std::move(session).error());
  std::shared_ptr<ConnectionSlot> connection = (*session)->connection;
  std::shared_ptr<sessions::RemoteForwardRegistry> registry = (*session)->remote_forwards;
  session->reset();
  // In place before the server is asked: a channel it opens as soon as it
  // accepts finds its target.
  std::optional<sessions::RemoteForwardTarget> replaced =
      registry->insert(rule->bind_host, rule->bind_port, {rule->target_host, rule->target_port, rule->counters});
  std::string address = rule->bind_host;
  std::shared_ptr<ConnectionSlot> asking = connection;
  auto answered = co_await ask_server(std::move(asking), std::move(address), rule->bind_port);
  if (!answered) {
    // A rule already running on the same address keeps its entry.
    registry->withdraw(rule->bind_host, rule->bind_port, rule->counters.get(), std::move(replaced));
    co_return fail(AppError::ssh("远程转发启动失败：" + answered.error().text()));
  }
  if (!start.commit([] {})) {
    // Stopped while the server was being asked: taken back as a stop would.
    registry->withdraw(rule->bind_host, rule->bind_port, rule->counters.get());
    std::string cancelled = rule->bind_host;
    co_await cancel_on_server(std::move(connection), std::move(cancelled), rule->bind_port);
  }
  co_return AppResult<void>{};
}

asio::awaitable<void> stop_remote(const ForwardRule& rule, sessions::SessionRegistry& sessions) {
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

bool claim_forward_start(ForwardRule& rule) {
  std::lock_guard task_lock(rule.task_mutex);
  if (rule.starting || rule.active.load()) return false;
  rule.starting = true;
  rule.stop_requested = false;
  return true;
}

asio::awaitable<AppResult<void>> start_forward_rule(std::shared_ptr<ForwardRule> rule, sessions::SessionRegistry& sessions) {
  if (rule->kind == ForwardKind::Remote) co_return co_await start_remote(std::move(rule), sessions);
  co_return co_await start_listener(std::move(rule), sessions);
}

asio::awaitable<void> stop_forward_rule(std::shared_ptr<ForwardRule> rule, sessions::SessionRegistry& sessions) {
  std::shared_ptr<ListenerHandle> listener;
  {
    std::lock_guard task_lock(rule->task_mutex);
    if (rule->starting) {
      rule->stop_requested = true;
      co_return;
    }
    if (!rule->active.exchange(false)) co_return;
    listener = std::move(rule->task);
  }
  if (rule->kind == ForwardKind::Remote) {
    co_await stop_remote(*rule, sessions);
    co_return;
  }
  if (listener) co_await listener->stop();
}

}  // namespace velkanter::forwarding
