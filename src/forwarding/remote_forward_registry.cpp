#include "forwarding/remote_forward_registry.hpp"

#include <array>

namespace velkanter {

void RemoteForwardRegistry::insert(std::string bind_host, std::uint16_t bind_port, RemoteForwardTarget target) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(Key{std::move(bind_host), bind_port}, std::move(target));
}

void RemoteForwardRegistry::remove(std::string_view bind_host, std::uint16_t bind_port) {
  std::lock_guard lock(mutex_);
  entries_.erase(Key{std::string(bind_host), bind_port});
}

std::optional<RemoteForwardTarget> RemoteForwardRegistry::find_for_channel(std::string_view connected_address,
                                                                         std::uint32_t connected_port) const {
  const auto port = static_cast<std::uint16_t>(connected_port & 0xffffu);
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

}  // namespace velkanter
