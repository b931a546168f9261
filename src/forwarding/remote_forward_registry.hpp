#pragma once
// Per SSH session, the remote forwards the server has accepted: which local
// target a channel the server opens for a bind address and port goes to.
// The forwarding side fills and empties it; the session's connection only
// looks channels up in it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkanter {

// The live counters of one remote rule, shared by all its relays.
struct RemoteForwardCounters {
  std::atomic<std::uint64_t> active_connections{0};
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint64_t> bytes_received{0};
};

struct RemoteForwardTarget {
  std::string target_host;
  std::uint16_t target_port = 0;
  std::shared_ptr<RemoteForwardCounters> counters = std::make_shared<RemoteForwardCounters>();
};

class RemoteForwardRegistry {
 public:
  // Replaces an entry with the same bind address and port.
  void insert(std::string bind_host, std::uint16_t bind_port, RemoteForwardTarget target);
  void remove(std::string_view bind_host, std::uint16_t bind_port);

  // The target of a channel the server opened for this address and port
  // (cut to its low 16 bits), trying the address as sent, then "0.0.0.0",
  // "127.0.0.1" and the empty address, under one holding of the lock. The
  // copy shares the rule's counters.
  std::optional<RemoteForwardTarget> find_for_channel(std::string_view connected_address,
                                                      std::uint32_t connected_port) const;

 private:
  using Key = std::pair<std::string, std::uint16_t>;
  mutable std::mutex mutex_;  // "远程转发注册锁"
  std::map<Key, RemoteForwardTarget, std::less<>> entries_;
};

}  // namespace velkanter
