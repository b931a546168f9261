#pragma once
// Per SSH session, the remote forwards the server has been asked for: which
// local target a channel the server opens for a bind address and port goes
// to. The forwarding side fills and empties it; the session's connection only
// looks channels up in it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/forward_counters.hpp"

namespace velkanter::sessions {

struct RemoteForwardTarget {
  std::string target_host;
  std::uint16_t target_port = 0;
  // The rule's own counters, shared, not copied.
  std::shared_ptr<ForwardCounters> counters = std::make_shared<ForwardCounters>();
};

class RemoteForwardRegistry {
 public:
  // Puts the target under the bind address and port; answers the entry it
  // replaced, if any.
  std::optional<RemoteForwardTarget> insert(std::string bind_host, std::uint16_t bind_port,
                                            RemoteForwardTarget target);
  void remove(std::string_view bind_host, std::uint16_t bind_port);

  // Takes out the entry under the key only while it still belongs to the
  // rule that owns `counters`: two rules may share a bind address, and the
  // one that did not win the key must not take it from the other. With
  // `restore`, the entry it had replaced goes back in its place.
  void withdraw(std::string_view bind_host, std::uint16_t bind_port, const ForwardCounters* counters,
                std::optional<RemoteForwardTarget> restore = std::nullopt);

  // The target of a channel the server opened for this address and port,
  // trying the address as sent, then "0.0.0.0", "127.0.0.1" and the empty
  // address, under one holding of the lock; none for a port that does not
  // fit in 16 bits. The copy shares the rule's counters.
  std::optional<RemoteForwardTarget> find_for_channel(std::string_view connected_address,
                                                      std::uint32_t connected_port) const;

 private:
  using Key = std::pair<std::string, std::uint16_t>;
  mutable std::mutex mutex_;  // "远程转发注册锁"
  std::map<Key, RemoteForwardTarget, std::less<>> entries_;
};

}  // namespace velkanter::sessions
