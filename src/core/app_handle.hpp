#pragma once
// What command handlers may ask of the desktop shell. The shell implements
// it; tests and the invoke tool use HeadlessAppHandle, which has no window.
// Requests whose failure changes nothing (hide, show, emit) report nothing.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_flow.hpp"
#include "core/json.hpp"

namespace velkanter {

// The output bytes that a batch of events carries for one terminal, owed to
// that terminal's flow until the page has shown them.
struct OutputReceipt {
  std::string session_id;
  std::shared_ptr<OutputFlow> flow;
  std::size_t bytes = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Ends the application with this exit code once the event loop sees it.
  virtual void request_exit(int code) = 0;
  // Whether the window labelled "main" exists now.
  virtual bool has_main_window() const = 0;
  // Both do nothing when there is no main window.
  virtual void hide_main_window() = 0;
  virtual void show_main_window() = 0;
  // Sends an event to every listener of the page; callable from any thread.
  virtual void emit(std::string_view event, json::Json payload) = 0;
  // Sends one event per payload, in order; each payload is JSON text
  // already. The receipt's bytes go back to its flow once the page has shown
  // them. This one, for handles without a page that could say so, emits each
  // payload and gives the bytes back at once.
  virtual void emit_rendered(std::string_view event, std::vector<std::string> payloads,
                             OutputReceipt receipt) {
    for (const std::string& payload : payloads) emit(event, json::Json::parse(payload));
    if (receipt.flow) receipt.flow->acknowledge(receipt.bytes);
  }
};

struct EmittedEvent {
  std::string name;
  json::Json payload;
};

class HeadlessAppHandle final : public AppHandle {
 public:
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
  }
  bool has_main_window() const override { return false; }
  void hide_main_window() override {}
  void show_main_window() override {}
  void emit(std::string_view event, json::Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }

  std::vector<int> exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
  }
  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> exit_requests_;
  std::vector<EmittedEvent> events_;
};

}  // namespace velkanter
