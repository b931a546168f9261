#pragma once
// Events on their way to the page. Producers on any thread push; the UI
// thread takes them in batches, one script call per batch, so that a flood
// of terminal output costs a few calls a frame instead of one per event.
// Each event is rendered to JSON text by its producer, off the UI thread.
//
// EventDelivery decides when a batch goes: at once while no call is in
// flight; while one is, what arrives waits for its end and goes with the
// next frame of the window. Terminal output that a batch carries stays owed
// to its flow until the page says it has shown it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace velkanter::app {

// Past this much waiting event text the oldest terminal output (entries
// with a flow receipt) is dropped and given back to its flow: a page that
// takes nothing cannot grow the program's memory without end. Every other
// event (statuses, transfer and forward changes) is kept whatever the size:
// they are few and small, and a page that missed one would show a state
// that is no longer true.
inline constexpr std::size_t kEventQueueBound = 64 * 1024 * 1024;

class EventQueue {
 public:
  // `wake` runs (on the pushing thread) when an event enters an empty queue,
  // so that the UI thread can plan a delivery; it must be safe from any
  // thread.
  explicit EventQueue(std::function<void()> wake, std::size_t bound = kEventQueueBound)
      : wake_(std::move(wake)), bound_(bound) {}

  void push(std::string_view name, const json::Json& payload);
  // One event per payload text, in order, as one entry.
  void push_rendered(std::string_view name, const std::vector<std::string>& payloads,
                     OutputReceipt receipt);

  struct Batch {
    // A JSON array of [name, payload] pairs, in the order they were pushed.
    std::string json;
    std::size_t count = 0;
    // The output the batch carries, per entry.
    std::vector<OutputReceipt> receipts;
  };

  // Takes entries from the front until the batch would pass `byte_cap`
  // (always at least one); entries whose name `wanted` refuses are dropped
  // on the way, their output given back to its flow. None when nothing
  // wanted is left.
  std::optional<Batch> take_batch(std::size_t byte_cap,
                                  const std::function<bool(std::string_view)>& wanted);

  bool empty() const;
  std::size_t waiting_bytes() const;

 private:
  struct Entry {
    std::string name;
    std::string pairs_json;  // ["name",payload],["name",payload]...
    std::size_t count = 0;
    OutputReceipt receipt;
  };

  void add(Entry entry);

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  std::function<void()> wake_;
  std::size_t bound_;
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

// What the delivery needs of the web view; the shell implements it over
// WebKit and the frame clock, tests with a fake.
class PageScripts {
 public:
  virtual ~PageScripts() = default;
  // Hands the page a batch (a JSON array of [name, payload] pairs) for its
  // script interface to deliver; `done` runs once it has run or failed.
  virtual void send_batch(std::string batch_json, std::function<void()> done) = 0;
  // Runs `frame` once, at the window's next frame (soon, when the window
  // shows no frames because it is hidden).
  virtual void at_next_frame(std::function<void()> frame) = 0;
};

// One script call carries at most this much event text; the rest waits for
// the next one.
inline constexpr std::size_t kEventBatchBytes = 512 * 1024;

// UI thread only.
class EventDelivery {
 public:
  EventDelivery(EventQueue& queue, EventListeners& listeners, PageScripts& page,
                std::size_t batch_bytes = kEventBatchBytes)
      : queue_(queue), listeners_(listeners), page_(page), batch_bytes_(batch_bytes) {}

  // The queue has events.
  void events_waiting();
  // The document's script interface takes events from now on.
  void page_ready();
  // The document is gone (a new one loads, or its process ended): nothing
  // is in flight for it any more, and the output it owed is forgiven.
  void page_gone();
  // The page has shown this much of a terminal's output.
  void acknowledged(std::string_view session_id, std::uint64_t bytes);

  std::size_t owed_bytes(std::string_view session_id) const;

 private:
  struct Owed {
    std::weak_ptr<OutputFlow> flow;
    std::size_t bytes = 0;
  };

  void deliver();
  void delivered(std::uint64_t generation);
  void owe(OutputReceipt receipt);

  EventQueue& queue_;
  EventListeners& listeners_;
  PageScripts& page_;
  std::size_t batch_bytes_;
  bool ready_ = false;
  bool in_flight_ = false;
  bool frame_asked_ = false;
  // Completions of calls made for an earlier document count for nothing.
  std::uint64_t generation_ = 0;
  std::map<std::string, Owed, std::less<>> owed_;
};

}  // namespace velkanter::app
