#include "forwarding/forward_connection.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>
#include <string>
#include <variant>

#include "core/runtime.hpp"
#include "forwarding/channel_relay.hpp"
#include "forwarding/forward_tuning.hpp"
#include "ssh/ssh_errors.hpp"

namespace velkanter::forwarding {
namespace {

using asio::ip::tcp;
using ssh::SshChannel;

asio::awaitable<asio::error_code> write_to_client(tcp::socket& socket, const std::string& bytes) {
  asio::error_code error;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

// An opening given up on is still answered by the server some time later;
// it is kept until then, so that a channel the server accepted after all is
// closed again rather than left open there. A refused one is only freed.
asio::awaitable<void> settle_abandoned_opening(std::shared_ptr<ssh::SshChannel> channel) {
  const auto opened = co_await channel->await_open(std::chrono::hours(24));
  if (opened) co_await channel->close();
}

// In a slot that can stand empty, as the race below wants of its results.
asio::awaitable<std::optional<AppResult<socks5::Target>>> handshake_in_slot(tcp::socket& socket) {
  co_return co_await socks5_handshake(socket);
}

// The handshake within `limit`; a client that has not finished its request
// by then is given up on, and the read it was waiting for is cancelled.
asio::awaitable<AppResult<socks5::Target>> socks5_handshake_within(tcp::socket& socket,
                                                                   std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(socket.get_executor(), limit);
  auto first = co_await (handshake_in_slot(socket) || deadline.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return fail(AppError::io("SOCKS5 握手超时"));
  co_return std::move(*std::get<0>(first));
}

asio::awaitable<AppResult<void>> serve_connection(tcp::socket& socket, const tcp::endpoint& peer, ForwardRule& rule,
                                                  std::shared_ptr<ConnectionSlot> connection) {
  socks5::Target target{rule.target_host, rule.target_port};
  const bool socks = rule.kind == ForwardKind::Dynamic;
  if (socks) {
    auto requested = co_await socks5_handshake_within(socket, socks_handshake_limit());
    if (!requested) co_return fail(std::move(requested).error());
    target = std::move(*requested);
  }
  auto channel = co_await open_forwarded_channel(std::move(connection), std::move(target), peer, kChannelOpenLimit);
  if (!channel) {
    if (socks) (void)co_await write_to_client(socket, socks5::reply_bytes(socks5::ReplyCode::ConnectionRefused));
    co_return fail(std::move(channel).error());
  }
  if (socks) {
    if (const auto error = co_await write_to_client(socket, socks5::reply_bytes(socks5::ReplyCode::Succeeded))) {
      co_await (*channel)->close();
      co_return fail(AppError::io(socket_error_text(error)));
    }
  }
  co_return co_await relay_socket_and_channel(socket, std::move(*channel), rule.counters);
}

}  // namespace

asio::awaitable<AppResult<socks5::Target>> socks5_handshake(tcp::socket& socket) {
  socks5::RequestReader reader;
  std::string bytes;
  while (reader.wanted() > 0) {
    bytes.resize(reader.wanted());
    asio::error_code error;
    co_await asio::async_read(socket, asio::buffer(bytes), asio::transfer_exactly(bytes.size()),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return fail(AppError::io(socket_error_text(error)));
    socks5::RequestReader::Outcome outcome = reader.feed(bytes);
    if (!outcome.reply.empty()) {
      const auto written = co_await write_to_client(socket, outcome.reply);
      // After a refusal the reply is a courtesy; only the method choice
      // must arrive.
      if (written && !outcome.error) co_return fail(AppError::io(socket_error_text(written)));
    }
    if (outcome.error) co_return fail(std::move(*outcome.error));
  }
  co_return reader.target();
}

asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> open_forwarded_channel(std::shared_ptr<ConnectionSlot> connection,
                                                                                 socks5::Target target, tcp::endpoint peer,
                                                                                 std::chrono::milliseconds limit) {
  std::shared_ptr<ssh::SshChannel> channel;
  {
    auto held = co_await connection->lock();
    if (!*held) co_return fail(ssh::map_ssh_error(ssh::SshFailure::ended()));
    std::string originator = peer.address().to_string();
    auto sent = co_await (*held)->send_direct_tcpip_open(std::move(target.host), target.port, std::move(originator),
                                                         peer.port());
    if (!sent) co_return fail(std::move(sent).error());
    channel = std::move(*sent);
  }
  auto opened = co_await channel->await_open(limit);
  if (!opened) {
    // The opening has failed already; a failure to settle it leaves nothing
    // more to tell.
    spawn_task(co_await asio::this_coro::executor, "放弃转发通道", settle_abandoned_opening(std::move(channel)));
    co_return fail(std::move(opened).error());
  }
  co_return channel;
}

asio::awaitable<void> forward_connection_task(tcp::socket socket, tcp::endpoint peer, std::shared_ptr<ForwardRule> rule,
                                              std::shared_ptr<ConnectionSlot> connection) {
  const CountedConnection counted(rule->counters);
  if (rule->kind == ForwardKind::Remote) co_return;
  auto served = co_await serve_connection(socket, peer, *rule, std::move(connection));
  if (!served) record_forward_error(*rule, display_app_error(served.error()));
}

}  // namespace velkanter::forwarding
