// The runtime's end against blocking work still in flight: the thread that
// runs it posts its result to the runtime last, so the runtime must still be
// there when it does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/runtime.hpp"

namespace velkanter {
namespace {

// Counts the results that were made, and those that were destroyed again.
struct CountedResult {
  explicit CountedResult(std::atomic<int>& alive) : alive(&alive) { ++alive; }
  CountedResult(CountedResult&& other) noexcept : alive(other.alive) { other.alive = nullptr; }
  CountedResult& operator=(CountedResult&&) = delete;
  ~CountedResult() {
    if (alive) --*alive;
  }
  std::atomic<int>* alive;
};

TEST(AsyncRuntimeEnd, WaitsForBlockingWorkInFlightAndDropsItsResult) {
  auto runtime = std::make_unique<AsyncRuntime>(2);
  asio::io_context& context = static_cast<asio::io_context&>(runtime->executor().context());
  std::atomic<int> results_alive{0};
  std::atomic<bool> work_returned{false};
  std::atomic<bool> task_resumed{false};
  std::promise<void> work_started;
  auto started = work_started.get_future();

  // The work runs on until the runtime has begun to end, so that its result
  // is posted while the runtime is going away.
  auto blocking = [&]() -> CountedResult {
    work_started.set_value();
    while (!context.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    work_returned = true;
    return CountedResult(results_alive);
  };
  runtime->spawn(
      [](auto work, std::atomic<bool>& resumed) -> asio::awaitable<void> {
        CountedResult result = co_await run_blocking(std::move(work));
        resumed = true;
      }(blocking, task_resumed),
      [](std::string) {});
  started.wait();
  runtime.reset();

  EXPECT_TRUE(work_returned) << "the runtime ended before the blocking work did";
  EXPECT_FALSE(task_resumed) << "a stopped runtime resumed a task";
  EXPECT_EQ(results_alive, 0) << "the result that came too late was kept instead of dropped";
}

TEST(AsyncRuntimeEnd, ManyBlockingCallsInTurnAllComeBack) {
  AsyncRuntime runtime(2);
  std::promise<int> total;
  runtime.spawn(
      [](std::promise<int>& total) -> asio::awaitable<void> {
        int sum = 0;
        for (int i = 1; i <= 200; ++i) sum += co_await run_blocking([i] { return i; });
        total.set_value(sum);
      }(total),
      [](std::string) {});
  EXPECT_EQ(total.get_future().get(), 200 * 201 / 2);
}

}  // namespace
}  // namespace velkanter
