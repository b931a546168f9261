#include "ssh/ssh_connection.hpp"

#include "ssh/ssh_connection_private.hpp"

#include <libssh/server.h>

#include <algorithm>
#include <utility>

namespace velkanter::ssh {

namespace {

// The words for a global request the server refused.
constexpr const char* kRequestRejected = "The request was rejected by the other party";

}  // namespace

// ---------------------------------------------------------------------------
// Global requests

asio::awaitable<Result<int, SshFailure>> SshConnection::global_request(std::function<int()> start,
                                                                       std::function<int()> poll) {
  const std::uint64_t ticket = next_global_ticket_++;
  global_queue_.push_back(ticket);
  // Leaves the queue however this ends, and lets the next request go.
  struct Turn {
    SshConnection& connection;
    std::uint64_t ticket;
    ~Turn() {
      auto& queue = connection.global_queue_;
      queue.erase(std::remove(queue.begin(), queue.end(), ticket), queue.end());
      connection.wake_waiters(true);
    }
  } turn{*this, ticket};

  while (global_queue_.front() != ticket) {
    if (ended()) co_return unexpected(SshFailure::ended());
    co_await wait_progress(kNoDeadline);
  }
  if (ended()) co_return unexpected(SshFailure::ended());
  int rc = start();
  bool progressed = settle();
  while (rc == SSH_AGAIN) {
    if (ended()) co_return unexpected(SshFailure::ended());
    // The reply may be among what settle just read; nothing would wake us.
    if (!progressed) co_await wait_progress(kNoDeadline);
    if (ended()) co_return unexpected(SshFailure::ended());
    rc = poll();
    progressed = settle();
  }
  if (ended() || !ssh_is_connected(session_)) co_return unexpected(SshFailure::ended());
  co_return rc;
}

asio::awaitable<AppResult<std::uint16_t>> SshConnection::tcpip_forward_exchange(std::string address,
                                                                                std::uint16_t port) {
  int bound_port = 0;
  auto call = [this, &address, port, &bound_port] {
    return ssh_channel_listen_forward(session_, address.c_str(), port, &bound_port);
  };
  std::function<int()> start = call;
  std::function<int()> poll = call;
  auto rc = co_await global_request(std::move(start), std::move(poll));
  if (!rc) co_return fail(map_ssh_error(rc.error()));
  // With the connection still up, a failure is the server's refusal; the
  // library words it after its own request.
  if (*rc != SSH_OK) co_return fail(map_ssh_error(SshFailure::library(kRequestRejected)));
  co_return static_cast<std::uint16_t>(port == 0 ? bound_port : port);
}

asio::awaitable<AppResult<std::uint16_t>> SshConnection::request_tcpip_forward(std::string address,
                                                                               std::uint16_t port) {
  return on_strand(shared_from_this(), tcpip_forward_exchange(std::move(address), port));
}

asio::awaitable<AppResult<void>> SshConnection::cancel_forward_exchange(std::string address, std::uint16_t port) {
  auto call = [this, &address, port] { return ssh_channel_cancel_forward(session_, address.c_str(), port); };
  std::function<int()> start = call;
  std::function<int()> poll = call;
  auto rc = co_await global_request(std::move(start), std::move(poll));
  if (!rc) co_return fail(map_ssh_error(rc.error()));
  if (*rc != SSH_OK) co_return fail(map_ssh_error(library_failure()));
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<void>> SshConnection::cancel_tcpip_forward(std::string address, std::uint16_t port) {
  return on_strand(shared_from_this(), cancel_forward_exchange(std::move(address), port));
}

asio::awaitable<AppResult<void>> SshConnection::keepalive_request() {
  // libssh keeps the keepalive pending after sending it and answers nothing;
  // asking for the pending global reply collects its answer.
  std::function<int()> start = [this] {
    ssh_send_keepalive(session_);
    return SSH_AGAIN;
  };
  std::function<int()> poll = [this] { return ssh_channel_cancel_forward(session_, nullptr, 0); };
  auto rc = co_await global_request(std::move(start), std::move(poll));
  if (!rc) co_return fail(map_ssh_error(rc.error()));
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<void>> SshConnection::send_keepalive() { return on_strand(shared_from_this(), keepalive_request()); }

}  // namespace velkanter::ssh
