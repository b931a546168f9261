#include "app/event_queue.hpp"

namespace velkanter {

void EventQueue::push(std::string_view name, const json::Json& payload) {
  Entry entry{std::string(name), json::render_compact(json::Json::array({name, payload}))};
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = entries_.empty();
    entries_.push_back(std::move(entry));
  }
  if (was_empty && wake_) wake_();
}

std::optional<EventQueue::Batch> EventQueue::take_batch(
    std::size_t byte_cap, const std::function<bool(std::string_view)>& wanted) {
  Batch batch;
  batch.json = "[";
  std::lock_guard lock(mutex_);
  while (!entries_.empty()) {
    Entry& next = entries_.front();
    if (!wanted(next.name)) {
      entries_.pop_front();
      continue;
    }
    const std::size_t grown = batch.json.size() + next.pair_json.size() + 2;
    if (batch.count > 0 && grown > byte_cap) break;
    if (batch.count > 0) batch.json += ',';
    batch.json += next.pair_json;
    ++batch.count;
    entries_.pop_front();
  }
  if (batch.count == 0) return std::nullopt;
  batch.json += ']';
  return batch;
}

bool EventQueue::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

void EventListeners::listen(std::string event, std::uint64_t id) {
  listeners_[std::move(event)].insert(id);
}

bool EventListeners::unlisten(std::string_view event, std::uint64_t id) {
  const auto found = listeners_.find(event);
  if (found == listeners_.end()) return false;
  const bool removed = found->second.erase(id) > 0;
  if (found->second.empty()) listeners_.erase(found);
  return removed;
}

bool EventListeners::has_listener(std::string_view event) const {
  return listeners_.find(event) != listeners_.end();
}

}  // namespace velkanter
