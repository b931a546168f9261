#pragma once
// Events on their way to the page. Producers on any thread push; the UI
// thread takes them in batches, one script call per frame, so that a flood
// of terminal output costs a few calls a second instead of one per event.
// Each event is rendered to JSON text by its producer, off the UI thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store/json_reader.hpp"

namespace velkanter {

class EventQueue {
 public:
  // `wake` runs (on the pushing thread) when an event enters an empty queue,
  // so that the UI thread can plan a flush; it must be safe from any thread.
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(std::string_view name, const json::Json& payload);

  struct Batch {
    // A JSON array of [name, payload] pairs, in the order they were pushed.
    std::string json;
    std::size_t count = 0;
  };

  // Takes events from the front until the batch would pass `byte_cap`
  // (always at least one); events whose name `wanted` refuses are dropped on
  // the way. None when nothing wanted is left.
  std::optional<Batch> take_batch(std::size_t byte_cap,
                                  const std::function<bool(std::string_view)>& wanted);

  bool empty() const;

 private:
  struct Entry {
    std::string name;
    std::string pair_json;  // ["name",payload]
  };

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::function<void()> wake_;
};

// Which page listener ids listen to which event; UI thread only. Cleared when
// a new document starts, since the old document's handlers are gone.
class EventListeners {
 public:
  void listen(std::string event, std::uint64_t id);
  // Answers whether the id was listening.
  bool unlisten(std::string_view event, std::uint64_t id);
  bool has_listener(std::string_view event) const;
  void clear() { listeners_.clear(); }

 private:
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

}  // namespace velkanter
