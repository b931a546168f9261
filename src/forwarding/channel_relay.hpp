#pragma once
// Relaying one TCP connection through one SSH channel, both ways at once.
//
// Each direction reads its next chunk only after the other side took the
// previous one: a slow reader at either end leaves the bytes where they are
// (the SSH window closes, or the TCP window does) instead of piling them up
// here. The end of one side's stream is passed on as the end of the other
// side's sending half, and the other direction goes on until it ends too.

#include "core/asio.hpp"

#include <memory>

#include "core/app_error.hpp"
#include "core/forward_counters.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::forwarding {

// Runs until both directions have ended, or until the first failure of
// either, which closes both sides and is answered as Io with its text. Bytes
// from the socket into the channel count as sent, bytes from the channel to
// the socket as received, each as soon as the other side took them. The
// socket must belong to the calling coroutine's strand.
asio::awaitable<AppResult<void>> relay_socket_and_channel(asio::ip::tcp::socket& socket,
                                                          std::shared_ptr<ssh::SshChannel> channel,
                                                          std::shared_ptr<ForwardCounters> counters);

// The system's text of a socket error, as everywhere in the program.
std::string socket_error_text(const asio::error_code& error);

}  // namespace velkanter::forwarding
