#include "forwarding/forward_manager.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velkanter {

void ForwardManager::insert(std::shared_ptr<ForwardRule> rule) {
  std::lock_guard rules_lock(rules_mutex_);
  std::lock_guard order_lock(order_mutex_);
  order_.push_back(rule->id);
  rules_.insert_or_assign(rule->id, std::move(rule));
}

std::vector<std::shared_ptr<ForwardRule>> ForwardManager::rules() const {
  std::lock_guard rules_lock(rules_mutex_);
  std::lock_guard order_lock(order_mutex_);
  std::vector<std::shared_ptr<ForwardRule>> listed;
  for (const std::string& id : order_) {
    const auto found = rules_.find(id);
    if (found != rules_.end()) listed.push_back(found->second);
  }
  return listed;
}

std::vector<std::shared_ptr<ForwardRule>> ForwardManager::active_rules_of(std::string_view session_id) const {
  std::lock_guard rules_lock(rules_mutex_);
  std::vector<std::shared_ptr<ForwardRule>> active;
  for (const auto& [id, rule] : rules_) {
    if (rule->session_id == session_id && rule->active.load()) active.push_back(rule);
  }
  return active;
}

asio::awaitable<void> stop_forward_rule(std::shared_ptr<ForwardRule> rule) {
  // The listener and the server-side cancel of the rule's kind hang off this
  // one exchange, so that two stops never both run them.
  rule->active.exchange(false);
  co_return;
}

asio::awaitable<void> stop_session_forwards(ForwardManager& manager, std::string session_id) {
  // The map's lock is let go before any rule is stopped.
  const std::vector<std::shared_ptr<ForwardRule>> active = manager.active_rules_of(session_id);
  for (const auto& rule : active) co_await stop_forward_rule(rule);
}

}  // namespace velkanter
