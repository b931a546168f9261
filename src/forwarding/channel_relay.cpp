#include "forwarding/channel_relay.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssh/ssh_errors.hpp"

namespace velkanter::forwarding {
namespace {

using asio::ip::tcp;
using ssh::ChannelMessage;
using ssh::SshChannel;

// Large enough that a bulk stream costs few trips to the connection's strand.
constexpr std::size_t kChunkSize = 64 * 1024;
// A stream that has brought this much from the server is taken for a bulk
// one, and its receive window is widened: with the library's own (about
// 1.2 MB, topped up at half) the server stops for the window whenever this
// side is slow to take its turn. Short connections keep the small window
// and spare the extra packet.
constexpr std::uint64_t kBulkStreamBytes = 1024 * 1024;
constexpr std::uint32_t kBulkStreamWindow = 2 * 1024 * 1024;

// What the two directions share. Both run on the socket's strand.
struct Relay {
  tcp::socket& socket;
  std::shared_ptr<ssh::SshChannel> channel;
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

// What the socket holds already is read without a wait, as a write is
// written (below), and still yields the strand; only an empty socket waits.
asio::awaitable<std::size_t> read_now_or_later(tcp::socket& socket, std::vector<char>& buffer,
                                               asio::error_code& error) {
  if (socket.non_blocking()) {
    const std::size_t count = socket.read_some(asio::buffer(buffer), error);
    if (error != asio::error::would_block) {
      co_await asio::post(asio::use_awaitable);
      co_return count;
    }
    error = {};
  }
  co_return co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> socket_to_channel(Relay& relay) {
  std::vector<char> buffer(kChunkSize);
  for (;;) {
    asio::error_code error;
    const std::size_t count = co_await read_now_or_later(relay.socket, buffer, error);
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

// Leaves the pieces after the first `count` bytes.
void drop_written(std::vector<asio::const_buffer>& pieces, std::size_t count) {
  auto piece = pieces.begin();
  for (; piece != pieces.end() && count >= piece->size(); ++piece) count -= piece->size();
  pieces.erase(pieces.begin(), piece);
  if (!pieces.empty()) pieces.front() += count;
}

// What the socket takes at once is written without a wait: the completion
// of an asynchronous write goes through the runtime's queue, which wakes
// another worker thread, for every lot of a busy stream. Only what is left
// when the socket is full waits for it. A write that needed no wait still
// yields the strand, as one that waited would have, so that the pump and
// the other relays of the connection get their turns.
asio::awaitable<asio::error_code> write_now_or_later(tcp::socket& socket, std::vector<asio::const_buffer> pieces) {
  asio::error_code error;
  if (socket.non_blocking()) {
    const std::size_t written = asio::write(socket, pieces, error);
    if (error != asio::error::would_block) {
      co_await asio::post(asio::use_awaitable);
      co_return error;
    }
    drop_written(pieces, written);
    error = {};
  }
  co_await asio::async_write(socket, pieces, asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

// Writes the data messages of a lot in one go; false once the relay is
// being taken down.
asio::awaitable<bool> write_data(Relay& relay, std::vector<asio::const_buffer>& pieces, std::size_t bytes) {
  if (pieces.empty()) co_return true;
  const asio::error_code error = co_await write_now_or_later(relay.socket, std::move(pieces));
  pieces.clear();
  if (relay.stopping()) co_return false;
  if (error) {
    co_await relay.fail_with(AppError::io(socket_error_text(error)));
    co_return false;
  }
  relay.counters->bytes_received.fetch_add(bytes);
  co_return true;
}

// Takes what has arrived in one turn on the connection, and asks for more
// only once the socket took all of it.
asio::awaitable<void> channel_to_socket(Relay& relay) {
  std::uint64_t relayed = 0;
  bool widened = false;
  for (;;) {
    std::vector<ssh::ChannelMessage> lot = co_await relay.channel->read_ready();
    if (relay.stopping()) co_return;
    std::vector<asio::const_buffer> pieces;
    std::size_t bytes = 0;
    for (const ssh::ChannelMessage& message : lot) {
      if (message.kind == ssh::ChannelMessage::Kind::Data || message.kind == ssh::ChannelMessage::Kind::ExtendedData) {
        pieces.push_back(asio::buffer(message.data));
        bytes += message.data.size();
        continue;
      }
      if (message.kind == ssh::ChannelMessage::Kind::ExitStatus || message.kind == ssh::ChannelMessage::Kind::ExitSignal) continue;
      if (!co_await write_data(relay, pieces, bytes)) co_return;
      switch (message.kind) {
        case ssh::ChannelMessage::Kind::Eof: {
          asio::error_code ignored;
          relay.socket.shutdown(tcp::socket::shutdown_send, ignored);
          co_return;
        }
        case ssh::ChannelMessage::Kind::Close: relay.on_channel_closed(); co_return;
        default:
          co_await relay.fail_with(AppError::io(ssh::map_ssh_error(ssh::SshFailure::ended()).text()));
          co_return;
      }
    }
    if (!co_await write_data(relay, pieces, bytes)) co_return;
    relayed += bytes;
    if (!widened && relayed >= kBulkStreamBytes) {
      widened = true;
      co_await relay.channel->widen_receive_window(kBulkStreamWindow);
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

asio::awaitable<AppResult<void>> relay_socket_and_channel(tcp::socket& socket, std::shared_ptr<ssh::SshChannel> channel,
                                                          std::shared_ptr<ForwardCounters> counters) {
  using namespace asio::experimental::awaitable_operators;
  Relay relay{socket, channel, std::move(counters), std::nullopt, false};
  // Only for the writes tried at once; the asynchronous ones work either way.
  asio::error_code ignored;
  socket.non_blocking(true, ignored);
  co_await (socket_to_channel(relay) && channel_to_socket(relay));
  co_await channel->close();
  if (relay.failure) co_return fail(std::move(*relay.failure));
  co_return AppResult<void>{};
}

}  // namespace velkanter::forwarding
