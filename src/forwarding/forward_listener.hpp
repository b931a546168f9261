#pragma once
// The local listener of a running local or dynamic rule: binding its
// address, and the task that accepts connections until the rule stops.

#include "core/asio.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "forwarding/forward_connection.hpp"
#include "forwarding/forward_rule.hpp"

namespace velkanter::forwarding {

// Binds "host:port": a literal address (127.0.0.1:1080, [::1]:1080) as it
// is, any other text split at its last colon and looked up. The addresses
// are tried in order, each bound with SO_REUSEADDR (a restart right after a
// stop must not trip over connections in TIME_WAIT; never SO_REUSEPORT,
// which would let a second listener share the port) and a backlog of 128.
// Io "无法监听 <address>：<reason>" when none can be bound.
// The acceptor belongs to `executor`.
asio::awaitable<AppResult<asio::ip::tcp::acceptor>> bind_forward_listener(asio::any_io_executor executor,
                                                                          std::string bind_host,
                                                                          std::uint16_t bind_port);

// Whether the listener goes on after an accept that failed this way.
bool accept_failure_is_transient(const asio::error_code& error);

// A running accept loop. Stopping it closes the listening socket before
// the stop returns, so that the port is free and no further connection is
// taken; connections already accepted go on.
class ListenerHandle {
 public:
  // Starts the loop on the acceptor's strand. Each accepted connection gets
  // a task of its own on `relays` (the session connection's strand), never
  // awaited. An accept that fails for the one connection, or for want of
  // descriptors or memory (after a short pause), is passed over; any other
  // failure ends the loop, clears the rule's `active` flag and records the
  // failure on the rule (a stopped loop leaves the rule alone: it may have
  // been started again meanwhile).
  static std::shared_ptr<ListenerHandle> start(asio::any_io_executor strand,
                                               asio::ip::tcp::acceptor acceptor, asio::any_io_executor relays,
                                               std::shared_ptr<ForwardRule> rule,
                                               std::shared_ptr<ConnectionSlot> connection);

  asio::awaitable<void> stop();

 private:
  asio::awaitable<void> pause(std::chrono::milliseconds length);
  // Ends the loop's work for good; on the strand.
  void give_up(ForwardRule& rule, std::string why);
  ListenerHandle(asio::any_io_executor strand, asio::ip::tcp::acceptor acceptor,
                 asio::any_io_executor relays);
  static asio::awaitable<void> accept_loop(std::shared_ptr<ListenerHandle> self, std::shared_ptr<ForwardRule> rule,
                                           std::shared_ptr<ConnectionSlot> connection);

  // A strand: every operation of the acceptor runs there.
  asio::any_io_executor strand_;
  asio::ip::tcp::acceptor acceptor_;
  asio::any_io_executor relays_;
  bool stopped_ = false;  // on the strand
};

}  // namespace velkanter::forwarding
