#pragma once
// The forward rules: rules by id, and the ids in creation order. Where both
// locks are taken, the map's lock comes first. Only the rule's id exists
// until the forwarding subsystem fills in listeners and counters.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkanter {

struct ForwardRule {
  std::string id;
};

class ForwardManager {
 public:
  bool empty() const {
    std::lock_guard rules_lock(rules_mutex_);
    std::lock_guard order_lock(order_mutex_);
    return rules_.empty() && order_.empty();
  }

 private:
  mutable std::mutex rules_mutex_;  // "转发列表锁"
  std::unordered_map<std::string, ForwardRule> rules_;
  mutable std::mutex order_mutex_;  // "转发顺序锁"
  std::vector<std::string> order_;
};

}  // namespace velkanter
