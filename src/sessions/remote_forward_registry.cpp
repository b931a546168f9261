#include "sessions/remote_forward_registry.hpp"

#include <array>

namespace velkanter::sessions {

std::optional<RemoteForwardTarget> RemoteForwardRegistry::insert(std::string bind_host, std::uint16_t bind_port,
                                                                  RemoteForwardTarget target) {
  std::lock_guard lock(mutex_);
  Key key{std::move(bind_host), bind_port};
  std::optional<RemoteForwardTarget> replaced;
  if (auto found = entries_.find(key); found != entries_.end()) replaced = std::move(found->second);
  entries_.insert_or_assign(std::move(key), std::move(target));
  return replaced;
}

void RemoteForwardRegistry::remove(std::string_view bind_host, std::uint16_t bind_port) {
  std::lock_guard lock(mutex_);
  entries_.erase(Key{std::string(bind_host), bind_port});
}

void RemoteForwardRegistry::withdraw(std::string_view bind_host, std::uint16_t bind_port,
                                     const ForwardCounters* counters, std::optional<RemoteForwardTarget> restore) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(Key{std::string(bind_host), bind_port});
  if (found == entries_.end() || found->second.counters.get() != counters) return;
  if (restore) {
    found->second = std::move(*restore);
  } else {
    entries_.erase(found);
  }
}

std::optional<RemoteForwardTarget> RemoteForwardRegistry::find_for_channel(std::string_view connected_address,
                                                                         std::uint32_t connected_port) const {
  // A port past 16 bits names no listener of ours; cut to 16 bits it would
  // reach the rule on some other port.
  if (connected_port > 0xffffu) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(connected_port);
  // Servers report the address the client reached, which for a rule bound to
  // every address or to loopback is not the rule's own bind text.
  const std::array<std::string_view, 4> candidates{connected_address, "0.0.0.0", "127.0.0.1", ""};
  std::lock_guard lock(mutex_);
  for (std::string_view host : candidates) {
    const auto found = entries_.find(Key{std::string(host), port});
    if (found != entries_.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace velkanter::sessions
