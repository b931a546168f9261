#pragma once
// One command invoked the way the page invokes it, through the dispatcher,
// and its answer waited for: shared by the suites that drive commands.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "core/app_handle.hpp"

namespace velkanter::test_support {

struct Reply {
  bool success = false;
  json::Json value;
};

// Invokes one command and waits for its answer (at most a minute).
inline Reply invoke(app::AppState& state, AppHandle& handle, const std::string& name, const json::Json& arguments) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Reply> reply;
  };
  auto shared = std::make_shared<Shared>();
  AnswerSink sink = [shared](bool success, json::Json value) {
    std::lock_guard lock(shared->mutex);
    shared->reply = Reply{success, std::move(value)};
    shared->changed.notify_all();
  };
  if (!app::invoke_handler(make_command_call(name, arguments, sink), handle, &state)) {
    return {false, "not handled"};
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait_for(lock, std::chrono::seconds(60), [&] { return shared->reply.has_value(); })) {
    ADD_FAILURE() << name << " did not answer within a minute";
    return {false, "no answer"};
  }
  return *shared->reply;
}

}  // namespace velkanter::test_support
