#pragma once
// Time limits and observers of the forwarding tasks, one set for the
// process. The program keeps the defaults; tests shorten the limits and
// watch what the listeners meet, instead of waiting for them.

#include "core/asio.hpp"

#include <chrono>
#include <functional>
#include <string_view>

namespace velkanter::forwarding {

// How long a SOCKS5 client may take over its greeting and request together;
// one that sends nothing must not keep its connection for ever.
inline constexpr std::chrono::milliseconds kSocksHandshakeLimit{10000};
std::chrono::milliseconds socks_handshake_limit();
void set_socks_handshake_limit(std::chrono::milliseconds limit);

// Told of every accept that failed on a rule's listener, with the rule's
// id, before the listener decides whether it goes on. On the listener's
// strand; it must not block.
using AcceptFailureHook = std::function<void(std::string_view rule_id, const asio::error_code& error)>;
void set_accept_failure_hook(AcceptFailureHook hook);
void report_accept_failure(std::string_view rule_id, const asio::error_code& error);

}  // namespace velkanter::forwarding
