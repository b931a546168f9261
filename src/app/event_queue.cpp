#include "app/event_queue.hpp"

#include <algorithm>
#include <iterator>

namespace velkanter::app {
namespace {

void give_back(const OutputReceipt& receipt) {
  if (receipt.flow && receipt.bytes > 0) receipt.flow->acknowledge(receipt.bytes);
}

std::string quoted_name(std::string_view name) { return json::render_compact(json::Json(name)); }

}  // namespace

void EventQueue::push(std::string_view name, const json::Json& payload) {
  add(Entry{std::string(name), json::render_compact(json::Json::array({name, payload})), 1, {}});
}

void EventQueue::push_rendered(std::string_view name, const std::vector<std::string>& payloads,
                               OutputReceipt receipt) {
  if (payloads.empty()) {
    give_back(receipt);
    return;
  }
  const std::string head = "[" + quoted_name(name) + ",";
  std::size_t size = 0;
  for (const std::string& payload : payloads) size += head.size() + payload.size() + 2;
  Entry entry{std::string(name), {}, payloads.size(), std::move(receipt)};
  entry.pairs_json.reserve(size);
  for (const std::string& payload : payloads) {
    if (!entry.pairs_json.empty()) entry.pairs_json += ',';
    entry.pairs_json += head;
    entry.pairs_json += payload;
    entry.pairs_json += ']';
  }
  add(std::move(entry));
}

void EventQueue::add(Entry entry) {
  bool was_empty = false;
  std::vector<OutputReceipt> dropped;
  {
    std::lock_guard lock(mutex_);
    was_empty = entries_.empty();
    bytes_ += entry.pairs_json.size();
    entries_.push_back(std::move(entry));
    // Oldest first, and only terminal output: the page can do without a
    // piece of a terminal's stream, but a status it never sees leaves it
    // wrong for good.
    for (auto at = entries_.begin(); bytes_ > bound_ && at != entries_.end();) {
      if (!at->receipt.flow || std::next(at) == entries_.end()) {
        ++at;
        continue;
      }
      bytes_ -= at->pairs_json.size();
      dropped.push_back(std::move(at->receipt));
      at = entries_.erase(at);
    }
  }
  for (const OutputReceipt& receipt : dropped) give_back(receipt);
  if (was_empty && wake_) wake_();
}

std::optional<EventQueue::Batch> EventQueue::take_batch(
    std::size_t byte_cap, const std::function<bool(std::string_view)>& wanted) {
  Batch batch;
  batch.json = "[";
  std::vector<OutputReceipt> dropped;
  {
    std::lock_guard lock(mutex_);
    while (!entries_.empty()) {
      Entry& next = entries_.front();
      if (!wanted(next.name)) {
        bytes_ -= next.pairs_json.size();
        dropped.push_back(std::move(next.receipt));
        entries_.pop_front();
        continue;
      }
      const std::size_t grown = batch.json.size() + next.pairs_json.size() + 2;
      if (batch.count > 0 && grown > byte_cap) break;
      if (batch.count > 0) batch.json += ',';
      batch.json += next.pairs_json;
      batch.count += next.count;
      bytes_ -= next.pairs_json.size();
      if (next.receipt.flow) batch.receipts.push_back(std::move(next.receipt));
      entries_.pop_front();
    }
  }
  for (const OutputReceipt& receipt : dropped) give_back(receipt);
  if (batch.count == 0) return std::nullopt;
  batch.json += ']';
  return batch;
}

bool EventQueue::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

std::size_t EventQueue::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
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

// ---------------------------------------------------------------------------
// Delivery

void EventDelivery::events_waiting() {
  // A frame already asked for takes them; otherwise they go at once.
  if (!frame_asked_) deliver();
}

void EventDelivery::page_ready() {
  ready_ = true;
  deliver();
}

void EventDelivery::page_gone() {
  ready_ = false;
  in_flight_ = false;
  ++generation_;
  for (auto& [session_id, owed] : owed_) {
    if (auto flow = owed.flow.lock()) flow->acknowledge(owed.bytes);
  }
  owed_.clear();
}

void EventDelivery::acknowledged(std::string_view session_id, std::uint64_t bytes) {
  const auto found = owed_.find(session_id);
  if (found == owed_.end()) return;
  Owed& owed = found->second;
  const std::size_t credit = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, owed.bytes));
  owed.bytes -= credit;
  if (auto flow = owed.flow.lock()) flow->acknowledge(credit);
  if (owed.bytes == 0) owed_.erase(found);
}

std::size_t EventDelivery::owed_bytes(std::string_view session_id) const {
  const auto found = owed_.find(session_id);
  return found == owed_.end() ? 0 : found->second.bytes;
}

void EventDelivery::owe(OutputReceipt receipt) {
  if (receipt.bytes == 0) return;
  Owed& owed = owed_[receipt.session_id];
  if (owed.flow.lock() != receipt.flow) {
    // A flow that went away, or a new one under the same id: what the old
    // one was owed is nobody's any more.
    owed.flow = receipt.flow;
    owed.bytes = 0;
  }
  owed.bytes += receipt.bytes;
}

void EventDelivery::deliver() {
  if (!ready_ || in_flight_) return;
  auto batch = queue_.take_batch(batch_bytes_, [this](std::string_view name) {
    return listeners_.has_listener(name);
  });
  if (!batch) return;
  for (OutputReceipt& receipt : batch->receipts) owe(std::move(receipt));
  in_flight_ = true;
  const std::uint64_t generation = generation_;
  page_.send_batch(std::move(batch->json), [this, generation] { delivered(generation); });
}

void EventDelivery::delivered(std::uint64_t generation) {
  if (generation != generation_) return;
  in_flight_ = false;
  if (queue_.empty() || frame_asked_) return;
  frame_asked_ = true;
  page_.at_next_frame([this] {
    frame_asked_ = false;
    deliver();
  });
}

}  // namespace velkanter::app
