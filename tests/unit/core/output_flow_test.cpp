// The output flow between a terminal's reader and the page: where it holds
// the reader back and what lets it go again, for a blocked thread and for a
// suspended task alike.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/output_flow.hpp"
#include "core/runtime.hpp"

namespace velkanter {
namespace {

TEST(OutputFlow, HoldsFromTheHighWaterMarkUntilTheLowOne) {
  OutputFlow flow(1000, 400, 100);
  flow.sent(600);
  EXPECT_FALSE(flow.held());
  flow.sent(400);
  EXPECT_TRUE(flow.held()) << "1000 owed reaches the high-water mark";
  flow.acknowledge(500);
  EXPECT_TRUE(flow.held()) << "500 owed is still above the low-water mark";
  // 1000 - 500 - 100 leaves exactly 400, so reaching the low-water mark is enough to let the
  // reader go.
  flow.acknowledge(100);
  EXPECT_FALSE(flow.held());
  flow.sent(300);
  EXPECT_FALSE(flow.held()) << "below the high-water mark again, it reads on";
  // Only 700 bytes are owed here (400 + 300); the count must stop at zero instead of wrapping
  // round.
  flow.acknowledge(100000);
  EXPECT_EQ(flow.owed_bytes(), 0u) << "more than owed counts as all";
}

TEST(OutputFlow, ItemsNotYetTakenHoldTheReaderToo) {
  // The byte marks are far out of reach, so only the limit of three items can hold the reader
  // here.
  OutputFlow flow(1 << 20, 1 << 19, 3);
  for (int i = 0; i < 3; ++i) flow.sent(1);
  EXPECT_TRUE(flow.held());
  flow.taken(1);
  EXPECT_FALSE(flow.held());
  // This brings the count back from two to the limit of three; the withdrawal must undo it, or the
  // flow would stay held.
  flow.sent(1);
  flow.withdraw(1);
  EXPECT_FALSE(flow.held()) << "an item that reached nobody does not count";
}

TEST(OutputFlow, ABlockedReaderGoesOnWhenThePageCatchesUpOrTheTerminalCloses) {
  OutputFlow flow(100, 10, 1000);
  flow.sent(100);
  std::atomic<int> passed{0};
  std::thread reader([&] {
    flow.wait_for_room();
    ++passed;
    flow.sent(100);
    flow.wait_for_room();
    ++passed;
  });
  // The pause gives a reader that wrongly ran through time to show itself; a thread that starts
  // late cannot make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(passed.load(), 0);
  // 100 - 95 leaves 5, below the low mark of 10. The reader then owes 105 and blocks again, so
  // only close() can bring it to its second pass.
  flow.acknowledge(95);
  while (passed.load() == 0) std::this_thread::yield();
  flow.close();
  reader.join();
  EXPECT_EQ(passed.load(), 2);
  flow.sent(1 << 30);
  EXPECT_FALSE(flow.held()) << "a closed flow holds nobody";
}

TEST(OutputFlow, ASuspendedPumpResumesWhenThePageHasShownEnough) {
  AsyncRuntime runtime(2);
  auto flow = std::make_shared<OutputFlow>(100, 10, 1000);
  flow->sent(100);
  std::promise<void> resumed;
  auto done = resumed.get_future();
  // The lambda captures nothing and takes its values as parameters, because a coroutine keeps its
  // parameters but not the closure, which is gone once this statement ends.
  spawn_task(
      runtime.executor(), "等待空间",
      [](std::shared_ptr<OutputFlow> flow, std::promise<void>& resumed) -> asio::awaitable<void> {
        co_await flow->room();
        resumed.set_value();
      }(flow, resumed));
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  flow->acknowledge(50);
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "50 owed is above the low-water mark";
  flow->acknowledge(45);
  // 50 - 45 leaves 5, under the mark. The long wait is only an upper bound, as it returns once the
  // task has resumed.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace velkanter
