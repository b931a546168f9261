#pragma once
// The forward rules: rules by id, and the ids in creation order. Where both
// locks are taken, the map's lock comes first. Only what stopping a
// session's forwards needs exists until the forwarding subsystem fills in
// listeners and counters.

#include "core/asio.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkanter {

struct ForwardRule {
  std::string id;
  std::string session_id;
  std::atomic<bool> active{false};
};

class ForwardManager {
 public:
  bool empty() const {
    std::lock_guard rules_lock(rules_mutex_);
    std::lock_guard order_lock(order_mutex_);
    return rules_.empty() && order_.empty();
  }

  // Adds the rule at the end of the creation order.
  void insert(std::shared_ptr<ForwardRule> rule);
  // Every rule, in creation order.
  std::vector<std::shared_ptr<ForwardRule>> rules() const;
  // The active rules of the session, collected under the map's lock only.
  std::vector<std::shared_ptr<ForwardRule>> active_rules_of(std::string_view session_id) const;

 private:
  mutable std::mutex rules_mutex_;  // "转发列表锁"
  std::unordered_map<std::string, std::shared_ptr<ForwardRule>> rules_;
  mutable std::mutex order_mutex_;  // "转发顺序锁"
  std::vector<std::string> order_;
};

// Clears the rule's active flag once; a rule already stopped is left alone.
asio::awaitable<void> stop_forward_rule(std::shared_ptr<ForwardRule> rule);

// Stops the session's active rules one after the other; they stay listed,
// inactive. Runs while the session is still registered, so that a remote
// rule can still reach it. Never fails.
asio::awaitable<void> stop_session_forwards(ForwardManager& manager, std::string session_id);

}  // namespace velkanter
