#include "forwarding/channel_relay.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>
#include <string>
#include <vector>

#include "sessions/ssh_errors.hpp"

namespace velkanter {
namespace {

using asio::ip::tcp;
using sessions::ChannelMessage;
using sessions::SshChannel;

// Large enough that a bulk stream costs few trips to the connection's strand.
constexpr std::size_t kChunkSize = 64 * 1024;

// What the two directions share. Both run on the socket's strand.
struct Relay {
  tcp::socket& socket;
  std::shared_ptr<SshChannel> channel;
  std::shared_ptr<ForwardCounters> counters;
  // The first failure; once set, or once the server closed the channel,
  // the relay is being taken down and what fails afterwards is no fault.
  std::optional<AppError> failure;
  bool channel_closed = false;

  bool stopping() const { return failure.has_value() || channel_closed; }

  asio::awaitable<void> fail_with(AppError error) {
    if (stopping()) co_return;
    failure = std::move(error);
    asio::error_code ignored;
    socket.close(ignored);
    co_await channel->close();
  }

  // The server closed the channel without ending its stream first: nothing
  // more can go either way.
  void on_channel_closed() {
    channel_closed = true;
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.cancel(ignored);
  }
};

asio::awaitable<void> socket_to_channel(Relay& relay) {
  std::vector<char> buffer(kChunkSize);
  for (;;) {
    asio::error_code error;
    const std::size_t count =
        co_await relay.socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (relay.stopping()) co_return;
    if (count > 0) {
      auto written = co_await relay.channel->write(std::string(buffer.data(), count));
      if (relay.stopping()) co_return;
      if (!written) {
        co_await relay.fail_with(AppError::io(written.error().text()));
        co_return;
      }
      relay.counters->bytes_sent.fetch_add(count);
    }
    if (error == asio::error::eof) {
      auto ended = co_await relay.channel->send_eof();
      if (!ended && !relay.stopping()) co_await relay.fail_with(AppError::io(ended.error().text()));
      co_return;
    }
    if (error) {
      co_await relay.fail_with(AppError::io(socket_error_text(error)));
      co_return;
    }
  }
}

asio::awaitable<void> channel_to_socket(Relay& relay) {
  for (;;) {
    ChannelMessage message = co_await relay.channel->read();
    if (relay.stopping()) co_return;
    switch (message.kind) {
      case ChannelMessage::Kind::Data:
      case ChannelMessage::Kind::ExtendedData: {
        asio::error_code error;
        co_await asio::async_write(relay.socket, asio::buffer(message.data),
                                   asio::redirect_error(asio::use_awaitable, error));
        if (relay.stopping()) co_return;
        if (error) {
          co_await relay.fail_with(AppError::io(socket_error_text(error)));
          co_return;
        }
        relay.counters->bytes_received.fetch_add(message.data.size());
        break;
      }
      case ChannelMessage::Kind::Eof: {
        asio::error_code ignored;
        relay.socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      case ChannelMessage::Kind::Close: relay.on_channel_closed(); co_return;
      case ChannelMessage::Kind::Ended:
        co_await relay.fail_with(AppError::io(sessions::map_ssh_error(sessions::SshFailure::ended()).text()));
        co_return;
      case ChannelMessage::Kind::ExitStatus:
      case ChannelMessage::Kind::ExitSignal: break;
    }
  }
}

}  // namespace

std::string socket_error_text(const asio::error_code& error) {
  if (error.category() == asio::error::get_system_category() || error.category() == std::system_category()) {
    return os_error_text(std::error_code(error.value(), std::system_category()));
  }
  if (error == asio::error::eof) return "early eof";
  return error.message();
}

asio::awaitable<AppResult<void>> relay_socket_and_channel(tcp::socket& socket, std::shared_ptr<SshChannel> channel,
                                                          std::shared_ptr<ForwardCounters> counters) {
  using namespace asio::experimental::awaitable_operators;
  Relay relay{socket, channel, std::move(counters), std::nullopt, false};
  co_await (socket_to_channel(relay) && channel_to_socket(relay));
  co_await channel->close();
  if (relay.failure) co_return fail(std::move(*relay.failure));
  co_return AppResult<void>{};
}

}  // namespace velkanter
