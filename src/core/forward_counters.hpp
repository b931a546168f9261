#pragma once
// The live counters of one forward rule. One shared record per rule: the
// rule, its connection tasks and, for a remote rule, its registry entry and
// the relays of server-opened channels all count into the same cells, so
// that none of them needs the rule itself. Never reset.

#include <atomic>
#include <cstdint>
#include <memory>

namespace velkanter {

struct ForwardCounters {
  // Connections being served now, from their acceptance (or the server's
  // channel) to their end.
  std::atomic<std::uint64_t> active_connections{0};
  // Bytes that went towards the SSH server, and bytes that came from it;
  // counted as they are relayed.
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint64_t> bytes_received{0};
};

// Counts one connection for as long as it lives.
class CountedConnection {
 public:
  explicit CountedConnection(std::shared_ptr<ForwardCounters> counters) : counters_(std::move(counters)) {
    counters_->active_connections.fetch_add(1);
  }
  CountedConnection(const CountedConnection&) = delete;
  CountedConnection& operator=(const CountedConnection&) = delete;
  ~CountedConnection() { counters_->active_connections.fetch_sub(1); }

 private:
  std::shared_ptr<ForwardCounters> counters_;
};

}  // namespace velkanter
