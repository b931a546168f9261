#pragma once
// The forward rules of every session: rules by id, and the ids in the order
// they were added. A rule is listed while its id is in both. Where both
// locks are taken (only for a listing), the map's lock comes first; nothing
// waits for the network under either.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "forwarding/forward_rule.hpp"

namespace velkanter::forwarding {

class ForwardManager {
 public:
  // Enters the rule in the map, then, in a second step, at the end of the
  // order.
  void insert(std::shared_ptr<ForwardRule> rule);
  // Takes the rule out of the map, then every occurrence of its id out of
  // the order; answers the rule, if there was one.
  std::shared_ptr<ForwardRule> remove(std::string_view id);
  std::shared_ptr<ForwardRule> find(std::string_view id) const;

  // Snapshots in the order of adding; with a session id, only that
  // session's rules (compared byte for byte).
  std::vector<ForwardRuleView> list(const std::optional<std::string>& session_id) const;
  // The session's active rules and those being started, collected under
  // the map's lock (each rule's task lock taken in turn beneath it).
  std::vector<std::shared_ptr<ForwardRule>> active_rules_of(std::string_view session_id) const;

  // Lets go of every rule (at shutdown, before the runtime goes).
  void clear();

 private:
  mutable std::mutex rules_mutex_;  // "转发列表锁"
  std::unordered_map<std::string, std::shared_ptr<ForwardRule>> rules_;
  mutable std::mutex order_mutex_;  // "转发顺序锁"
  std::vector<std::string> order_;
};

}  // namespace velkanter::forwarding
