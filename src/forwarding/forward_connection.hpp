#pragma once
// One connection accepted by the listener of a local or dynamic rule: where
// it goes (the rule's target, or the target its SOCKS5 request names), the
// direct-tcpip channel that carries it, and the relay.

#include "core/asio.hpp"

#include <chrono>
#include <memory>

#include "core/app_error.hpp"
#include "forwarding/forward_rule.hpp"
#include "forwarding/socks5_request.hpp"
#include "core/async_slot.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::forwarding {

// The session's connection behind its connection lock.
using ConnectionSlot = AsyncSlot<std::shared_ptr<ssh::SshConnection>>;

// How long one direct-tcpip opening may wait for the server's answer. The
// server answers only after its own connect to the target, which for an
// unreachable host takes minutes.
inline constexpr std::chrono::milliseconds kChannelOpenLimit{30000};

// Reads the greeting and the request with exact reads (early client data
// stays in the socket for the relay), answering the greeting. Io "early
// eof" when the client ends its stream too soon.
asio::awaitable<AppResult<socks5::Target>> socks5_handshake(asio::ip::tcp::socket& socket);

// Opens a direct-tcpip channel to the target for the client at `peer`. The
// connection lock is held only while the opening is sent; the answer is
// awaited outside it, up to `limit`.
asio::awaitable<AppResult<std::shared_ptr<ssh::SshChannel>>> open_forwarded_channel(
    std::shared_ptr<ConnectionSlot> connection, socks5::Target target, asio::ip::tcp::endpoint peer,
    std::chrono::milliseconds limit);

// Counts itself on the rule's active connections while it runs; a failure
// is recorded on the rule as its display text, replacing the one before. A
// SOCKS5 client has socks_handshake_limit() for its greeting and request
// (Io "SOCKS5 握手超时" after that).
// The socket belongs to the task's strand.
asio::awaitable<void> forward_connection_task(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                              std::shared_ptr<ForwardRule> rule,
                                              std::shared_ptr<ConnectionSlot> connection);

}  // namespace velkanter::forwarding
