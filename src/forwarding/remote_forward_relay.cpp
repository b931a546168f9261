#include "forwarding/remote_forward_relay.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <string>

#include "forwarding/channel_relay.hpp"

namespace velkanter::forwarding {

using asio::ip::tcp;

namespace {

// A literal address is used as it is; a name is looked up and its addresses
// tried in the resolver's order.
asio::awaitable<asio::error_code> connect_target(tcp::socket& socket, const sessions::RemoteForwardTarget& target) {
  asio::error_code error;
  const auto literal = asio::ip::make_address(target.target_host, error);
  if (!error) {
    co_await socket.async_connect(tcp::endpoint(literal, target.target_port),
                                  asio::redirect_error(asio::use_awaitable, error));
    co_return error;
  }
  tcp::resolver resolver(socket.get_executor());
  error.clear();
  const std::string service = std::to_string(target.target_port);
  auto endpoints = co_await resolver.async_resolve(target.target_host, service, tcp::resolver::numeric_service,
                                                   asio::redirect_error(asio::use_awaitable, error));
  if (!error) co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<void> relay_to_target(std::shared_ptr<ssh::SshChannel> channel, sessions::RemoteForwardTarget target) {
  const CountedConnection counted(target.counters);
  tcp::socket socket(co_await asio::this_coro::executor);
  if (co_await connect_target(socket, target)) {
    co_await channel->close();
    co_return;
  }
  (void)co_await relay_socket_and_channel(socket, std::move(channel), target.counters);
}

}  // namespace

asio::awaitable<void> remote_forward_channel_task(std::shared_ptr<ssh::SshChannel> channel,
                                                  sessions::RemoteForwardTarget target) {
  // On the connection's own strand: the relay's turns cost no hop between
  // threads.
  const asio::any_io_executor strand = channel->connection()->strand();
  co_await asio::co_spawn(strand, relay_to_target(std::move(channel), std::move(target)), asio::use_awaitable);
}

}  // namespace velkanter::forwarding
