/*
 * Collects what terminals publish and lets a test block until something expected has arrived.
 * Publishing appends to one list under a mutex and wakes the waiters; the output text and the
 * closed counts are rebuilt from that list on demand, so they can't drift from it. A registry
 * hands out one such sink per session id through a factory, and a separate guard changes an
 * environment variable for a scope.
 */
#pragma once
// Shared by the local terminal tests: a sink that records what a terminal
// publishes and lets a test wait for it.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/terminal_output_sink.hpp"

namespace velkanter::testing {

using namespace std::chrono_literals;

struct RecordedMessage {
  bool is_status = false;
  TerminalStatus status = TerminalStatus::Connected;
  std::optional<std::string> message;
  std::string bytes;
};

class RecordingSink final : public TerminalOutputSink {
 public:
  void publish_output(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    // The status is filler here: readers test is_status first, so output never counts as a status.
    messages_.push_back({false, TerminalStatus::Connected, std::nullopt, std::string(bytes)});
    changed_.notify_all();
  }
  void publish_status(TerminalStatus status, std::optional<std::string> message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({true, status, std::move(message), {}});
    changed_.notify_all();
  }

  std::vector<RecordedMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_locked();
  }
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate runs once before any waiting, so text already received returns at once. It
    // searches the joined output, so a needle split over two chunks is still found.
    return changed_.wait_for(lock, limit, [&] { return output_locked().find(needle) != std::string::npos; });
  }
  // Waits for output containing `needle` after everything already received.
  bool wait_for_new_output(std::size_t after, const std::string& needle,
                           std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      const std::string all = output_locked();
      return after <= all.size() && all.find(needle, after) != std::string::npos;
    });
  }
  // The first group of the first match of `pattern` in the output.
  std::optional<std::string> wait_for_match(const std::string& pattern,
                                            std::chrono::milliseconds limit = 10s) {
    const std::regex expression(pattern);
    std::smatch match;
    // The match holds iterators into this string, so it has to outlive the lambda; a string local
    // to the predicate would leave match[1] dangling.
    std::string all;
    std::unique_lock lock(mutex_);
    const bool found = changed_.wait_for(lock, limit, [&] {
      all = output_locked();
      return std::regex_search(all, match, expression);
    });
    if (!found) return std::nullopt;
    return match[1].str();
  }
  std::size_t closed_count() const {
    std::lock_guard lock(mutex_);
    return closed_locked();
  }
  bool wait_for_closed(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // Counts every close since the sink was made, so waiting for a second one takes 2, not 1.
    return changed_.wait_for(lock, limit, [&] { return closed_locked() >= count; });
  }
  std::vector<std::optional<std::string>> closed_messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::optional<std::string>> texts;
    for (const auto& m : messages_) {
      if (m.is_status && m.status == TerminalStatus::Closed) texts.push_back(m.message);
    }
    return texts;
  }

 private:
  // The caller must already hold mutex_. It isn't recursive, so the wait predicates use this and
  // not output(), which would lock it again.
  std::string output_locked() const {
    std::string all;
    for (const auto& m : messages_) all += m.bytes;
    return all;
  }
  std::size_t closed_locked() const {
    std::size_t count = 0;
    for (const auto& m : messages_) count += m.is_status && m.status == TerminalStatus::Closed;
    return count;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedMessage> messages_;
};

// Makes one RecordingSink per terminal and keeps it by session id.
class RecordingSinks {
 public:
  TerminalSinkFactory factory() {
    // The factory captures this object by pointer, so it must not be called after the registry is
    // gone.
    return [this](const std::string& id) {
      auto sink = std::make_shared<RecordingSink>();
      std::lock_guard lock(mutex_);
      sinks_[id] = sink;
      last_ = sink;
      return sink;
    };
  }
  std::shared_ptr<RecordingSink> of(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Throws std::out_of_range for an id that no terminal was opened with.
    return sinks_.at(id);
  }
  std::shared_ptr<RecordingSink> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RecordingSink>> sinks_;
  std::shared_ptr<RecordingSink> last_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer getenv returned. A
    // variable that was unset leaves old_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace velkanter::testing
