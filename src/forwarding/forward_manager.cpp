#include "forwarding/forward_manager.hpp"

#include <algorithm>

namespace velkanter::forwarding {

void ForwardManager::insert(std::shared_ptr<ForwardRule> rule) {
  const std::string id = rule->id;
  {
    std::lock_guard rules_lock(rules_mutex_);
    rules_.insert_or_assign(id, std::move(rule));
  }
  std::lock_guard order_lock(order_mutex_);
  order_.push_back(id);
}

std::shared_ptr<ForwardRule> ForwardManager::remove(std::string_view id) {
  std::shared_ptr<ForwardRule> removed;
  {
    std::lock_guard rules_lock(rules_mutex_);
    if (auto found = rules_.find(std::string(id)); found != rules_.end()) {
      removed = std::move(found->second);
      rules_.erase(found);
    }
  }
  std::lock_guard order_lock(order_mutex_);
  std::erase(order_, id);
  return removed;
}

std::shared_ptr<ForwardRule> ForwardManager::find(std::string_view id) const {
  std::lock_guard rules_lock(rules_mutex_);
  const auto found = rules_.find(std::string(id));
  return found == rules_.end() ? nullptr : found->second;
}

std::vector<ForwardRuleView> ForwardManager::list(const std::optional<std::string>& session_id) const {
  std::lock_guard rules_lock(rules_mutex_);
  std::lock_guard order_lock(order_mutex_);
  std::vector<ForwardRuleView> views;
  for (const std::string& id : order_) {
    const auto found = rules_.find(id);
    if (found == rules_.end()) continue;
    if (session_id && found->second->session_id != *session_id) continue;
    views.push_back(snapshot_forward_rule(*found->second));
  }
  return views;
}

std::vector<std::shared_ptr<ForwardRule>> ForwardManager::active_rules_of(std::string_view session_id) const {
  std::lock_guard rules_lock(rules_mutex_);
  std::vector<std::shared_ptr<ForwardRule>> active;
  for (const auto& [id, rule] : rules_) {
    if (rule->session_id == session_id && forward_rule_running(*rule)) active.push_back(rule);
  }
  return active;
}

void ForwardManager::clear() {
  std::unordered_map<std::string, std::shared_ptr<ForwardRule>> released;
  {
    std::lock_guard rules_lock(rules_mutex_);
    released.swap(rules_);
  }
  std::lock_guard order_lock(order_mutex_);
  order_.clear();
}

}  // namespace velkanter::forwarding
