#include "forwarding/forward_listener.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

#include "core/runtime.hpp"
#include "forwarding/channel_relay.hpp"
#include "forwarding/forward_tuning.hpp"

namespace velkanter::forwarding {
namespace {

using asio::ip::tcp;

constexpr int kBacklog = 128;
// After the system ran out of descriptors or memory for a connection: the
// waiting connection keeps the listener readable, so an accept at once would
// only fail again.
constexpr std::chrono::milliseconds kShortagePause{100};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

// "a.b.c.d:port" or "[v6]:port", and nothing else.
std::optional<tcp::endpoint> literal_socket_address(std::string_view text) {
  asio::error_code error;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    const auto address = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), error);
    const auto port = parse_port(text.substr(close + 2));
    if (error || !port) return std::nullopt;
    return tcp::endpoint(address, *port);
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const auto address = asio::ip::make_address_v4(std::string(text.substr(0, colon)), error);
  const auto port = parse_port(text.substr(colon + 1));
  if (error || !port) return std::nullopt;
  return tcp::endpoint(address, *port);
}

struct Resolved {
  std::vector<tcp::endpoint> endpoints;
  std::optional<std::string> failure;
};

asio::awaitable<Resolved> resolve_listen_address(const std::string& address_text) {
  if (auto literal = literal_socket_address(address_text)) co_return Resolved{{*literal}, std::nullopt};
  const auto colon = address_text.rfind(':');
  const std::string host = address_text.substr(0, colon);
  const std::string service = address_text.substr(colon + 1);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  asio::error_code error;
  auto results = co_await resolver.async_resolve(host, service, tcp::resolver::numeric_service,
                                                 asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return Resolved{{}, error.message()};
  Resolved resolved;
  for (const auto& entry : results) resolved.endpoints.push_back(entry.endpoint());
  co_return resolved;
}

asio::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  asio::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(kBacklog, error);
  if (error) {
    asio::error_code ignored;
    acceptor.close(ignored);
  }
  return error;
}

bool is_resource_shortage(const asio::error_code& error) {
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return false;
  }
}

}  // namespace

bool accept_failure_is_transient(const asio::error_code& error) {
  if (error.category() != asio::error::get_system_category()) return false;
  if (is_resource_shortage(error)) return true;
  switch (error.value()) {
    // The connection went before it was taken, or a network error already
    // pending on it: the listener itself is sound.
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT: return true;
    default: return false;
  }
}

asio::awaitable<AppResult<tcp::acceptor>> bind_forward_listener(asio::any_io_executor executor, std::string bind_host,
                                                                std::uint16_t bind_port) {
  const std::string address_text = bind_host + ":" + std::to_string(bind_port);
  const Resolved resolved = co_await resolve_listen_address(address_text);
  std::string last_error = resolved.failure.value_or("could not resolve to any address");
  for (const tcp::endpoint& endpoint : resolved.endpoints) {
    tcp::acceptor acceptor(executor);
    const asio::error_code error = listen_on(acceptor, endpoint);
    if (!error) co_return acceptor;
    last_error = socket_error_text(error);
  }
  co_return fail(AppError::io("无法监听 " + address_text + "：" + last_error));
}

ListenerHandle::ListenerHandle(asio::any_io_executor strand, tcp::acceptor acceptor,
                               asio::any_io_executor relays)
    : strand_(std::move(strand)), acceptor_(std::move(acceptor)), relays_(std::move(relays)) {}

std::shared_ptr<ListenerHandle> ListenerHandle::start(asio::any_io_executor strand,
                                                      tcp::acceptor acceptor, asio::any_io_executor relays,
                                                      std::shared_ptr<ForwardRule> rule,
                                                      std::shared_ptr<ConnectionSlot> connection) {
  std::shared_ptr<ListenerHandle> handle(new ListenerHandle(strand, std::move(acceptor), std::move(relays)));
  auto loop_failed = [handle, rule](std::string text) {
    if (!handle->stopped_) handle->give_up(*rule, "监听异常结束：" + text);
  };
  spawn_task(strand, "转发监听", accept_loop(handle, rule, std::move(connection)), std::move(loop_failed));
  return handle;
}

asio::awaitable<void> ListenerHandle::accept_loop(std::shared_ptr<ListenerHandle> self,
                                                  std::shared_ptr<ForwardRule> rule,
                                                  std::shared_ptr<ConnectionSlot> connection) {
  asio::error_code error;
  for (;;) {
    tcp::socket socket(self->relays_);
    co_await self->acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (self->stopped_) co_return;
    if (error) {
      report_accept_failure(rule->id, error);
      if (!accept_failure_is_transient(error)) break;
      if (is_resource_shortage(error)) co_await self->pause(kShortagePause);
      if (self->stopped_) co_return;
      continue;
    }
    const auto peer = socket.remote_endpoint(error);
    if (error) continue;
    const auto executor = socket.get_executor();
    auto connection_failed = [rule](std::string text) { record_forward_error(*rule, "转发连接异常结束：" + text); };
    spawn_task(executor, "转发连接", forward_connection_task(std::move(socket), peer, rule, connection),
               std::move(connection_failed));
  }
  self->give_up(*rule, display_app_error(AppError::io("监听已中断：" + socket_error_text(error))));
}

void ListenerHandle::give_up(ForwardRule& rule, std::string why) {
  // The rule can no longer take connections: the page sees it inactive, and
  // why.
  rule.active.store(false);
  record_forward_error(rule, std::move(why));
  asio::error_code ignored;
  acceptor_.close(ignored);
}

asio::awaitable<void> ListenerHandle::pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(strand_, length);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> ListenerHandle::stop() {
  auto close_now = [](ListenerHandle* self) -> asio::awaitable<void> {
    self->stopped_ = true;
    asio::error_code ignored;
    self->acceptor_.close(ignored);
    co_return;
  };
  co_await asio::co_spawn(strand_, close_now(this), asio::use_awaitable);
}

}  // namespace velkanter::forwarding
