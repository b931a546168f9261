#include "forwarding/forward_tuning.hpp"

#include <atomic>
#include <mutex>

namespace velkanter::forwarding {
namespace {

std::atomic<std::chrono::milliseconds::rep> handshake_limit_ms{kSocksHandshakeLimit.count()};

std::mutex hook_mutex;
AcceptFailureHook accept_failure_hook;

}  // namespace

std::chrono::milliseconds socks_handshake_limit() { return std::chrono::milliseconds(handshake_limit_ms.load()); }

void set_socks_handshake_limit(std::chrono::milliseconds limit) { handshake_limit_ms.store(limit.count()); }

void set_accept_failure_hook(AcceptFailureHook hook) {
  std::lock_guard lock(hook_mutex);
  accept_failure_hook = std::move(hook);
}

void report_accept_failure(std::string_view rule_id, const asio::error_code& error) {
  AcceptFailureHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = accept_failure_hook;
  }
  if (hook) hook(rule_id, error);
}

}  // namespace velkanter::forwarding
