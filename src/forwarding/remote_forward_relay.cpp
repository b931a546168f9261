#include "forwarding/remote_forward_relay.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/asio.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace velkanter {
namespace {

using asio::ip::tcp;
using sessions::ChannelMessage;
using sessions::SshChannel;

struct Direction {
  std::uint64_t bytes = 0;
  bool failed = false;
};

// Channel to target. The server's EOF half-closes the socket; a channel that
// ends without one takes the whole connection down with it.
asio::awaitable<Direction> channel_to_target(std::shared_ptr<SshChannel> channel, std::shared_ptr<tcp::socket> socket) {
  Direction direction;
  for (;;) {
    ChannelMessage message = co_await channel->read();
    switch (message.kind) {
      case ChannelMessage::Kind::Data:
      case ChannelMessage::Kind::ExtendedData: {
        asio::error_code error;
        co_await asio::async_write(*socket, asio::buffer(message.data), asio::redirect_error(asio::use_awaitable, error));
        if (error) {
          direction.failed = true;
          asio::error_code ignored;
          socket->close(ignored);
          co_await channel->close();
          co_return direction;
        }
        direction.bytes += message.data.size();
        break;
      }
      case ChannelMessage::Kind::Eof: {
        asio::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_send, ignored);
        co_return direction;
      }
      case ChannelMessage::Kind::Close:
      case ChannelMessage::Kind::Ended: {
        direction.failed = message.kind == ChannelMessage::Kind::Ended;
        asio::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        co_return direction;
      }
      case ChannelMessage::Kind::ExitStatus:
      case ChannelMessage::Kind::ExitSignal: break;
    }
  }
}

asio::awaitable<Direction> target_to_channel(std::shared_ptr<SshChannel> channel, std::shared_ptr<tcp::socket> socket) {
  Direction direction;
  std::array<char, 16384> buffer{};
  for (;;) {
    asio::error_code error;
    const std::size_t count =
        co_await socket->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (count > 0) {
      std::string piece(buffer.data(), count);
      auto written = co_await channel->write(std::move(piece));
      if (!written) {
        direction.failed = true;
        asio::error_code ignored;
        socket->close(ignored);
        co_return direction;
      }
      direction.bytes += count;
    }
    if (error == asio::error::eof) {
      (void)co_await channel->send_eof();
      co_return direction;
    }
    if (error) {
      // A socket closed by the other direction is its ending, not a fault.
      direction.failed = error != asio::error::operation_aborted && error != asio::error::bad_descriptor;
      co_await channel->close();
      co_return direction;
    }
  }
}

struct ActiveConnection {
  explicit ActiveConnection(std::shared_ptr<RemoteForwardCounters> counters) : counters(std::move(counters)) {
    this->counters->active_connections.fetch_add(1);
  }
  ~ActiveConnection() { counters->active_connections.fetch_sub(1); }
  std::shared_ptr<RemoteForwardCounters> counters;
};

}  // namespace

asio::awaitable<void> remote_forward_channel_task(std::shared_ptr<SshChannel> channel, RemoteForwardTarget target) {
  using namespace asio::experimental::awaitable_operators;
  const ActiveConnection active(target.counters);
  const auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<tcp::socket>(executor);
  tcp::resolver resolver(executor);
  asio::error_code error;
  const std::string port_text = std::to_string(target.target_port);
  auto endpoints = co_await resolver.async_resolve(target.target_host, port_text,
                                                   asio::redirect_error(asio::use_awaitable, error));
  if (!error) co_await asio::async_connect(*socket, endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    co_await channel->close();
    co_return;
  }
  socket->set_option(tcp::no_delay(true), error);

  auto outbound = channel_to_target(channel, socket);
  auto inbound = target_to_channel(channel, socket);
  auto [received, sent] = co_await (std::move(outbound) && std::move(inbound));
  co_await channel->close();
  if (!received.failed && !sent.failed) {
    target.counters->bytes_received.fetch_add(received.bytes);
    target.counters->bytes_sent.fetch_add(sent.bytes);
  }
}

}  // namespace velkanter
