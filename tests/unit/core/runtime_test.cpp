// The runtime's end against blocking work still in flight: the thread that
// runs it posts its result to the runtime last, so the runtime must still be
// there when it does. And a task that fails is never dropped in silence.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace velkanter {
namespace {

// Counts the results that were made, and those that were destroyed again.
struct CountedResult {
  explicit CountedResult(std::atomic<int>& alive) : alive(&alive) { ++alive; }
  // Empties the source, so that one result counts once however often it is moved on its way; the
  // destructor skips an emptied object.
  CountedResult(CountedResult&& other) noexcept : alive(other.alive) { other.alive = nullptr; }
  CountedResult& operator=(CountedResult&&) = delete;
  ~CountedResult() {
    if (alive) --*alive;
  }
  std::atomic<int>* alive;
};

TEST(AsyncRuntimeEnd, WaitsForBlockingWorkInFlightAndDropsItsResult) {
  auto runtime = std::make_unique<AsyncRuntime>(2);
  // The executor hands out its context as the base type; the cast holds only while the runtime
  // runs on an io_context, whose stopped() the work polls below.
  asio::io_context& context = static_cast<asio::io_context&>(runtime->executor().context());
  std::atomic<int> results_alive{0};
  std::atomic<bool> work_returned{false};
  std::atomic<bool> task_resumed{false};
  std::promise<void> work_started;
  auto started = work_started.get_future();

  // The work runs on until the runtime has begun to end, so that its result
  // is posted while the runtime is going away.
  auto blocking = [&]() -> CountedResult {
    // Tells the test that the work is running; without this the runtime could be ended before the
    // work had begun.
    work_started.set_value();
    while (!context.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set before the result is made, so a true flag means that the work got past its wait for the
    // stopped context.
    work_returned = true;
    return CountedResult(results_alive);
  };
  // The closure is copied into the work, but its captures still refer to locals of this test. They
  // are declared after the runtime, so they would die before it if it were not reset explicitly
  // below.
  spawn_task(
      runtime->executor(), "阻塞工作",
      [](auto work, std::atomic<bool>& resumed) -> asio::awaitable<void> {
        CountedResult result = co_await run_blocking(std::move(work));
        resumed = true;
      }(blocking, task_resumed));
  started.wait();
  // The work returns only once the context has stopped, so the runtime has to stop the context
  // first and wait for the work second; the other order would hang here.
  runtime.reset();

  EXPECT_TRUE(work_returned) << "the runtime ended before the blocking work did";
  EXPECT_FALSE(task_resumed) << "a stopped runtime resumed a task";
  // Zero means that the result was destroyed even though no coroutine took it; a leaked completion
  // handler would leave one alive.
  EXPECT_EQ(results_alive, 0) << "the result that came too late was kept instead of dropped";
}

TEST(AsyncRuntimeEnd, ManyBlockingCallsInTurnAllComeBack) {
  AsyncRuntime runtime(2);
  std::promise<int> total;
  spawn_task(
      runtime.executor(), "阻塞工作",
      [](std::promise<int>& total) -> asio::awaitable<void> {
        int sum = 0;
        // Each call is awaited before the next begins, so a single completion that got lost would
        // leave the sum unfinished and the get() below blocked.
        for (int i = 1; i <= 200; ++i) sum += co_await run_blocking([i] { return i; });
        total.set_value(sum);
      }(total));
  EXPECT_EQ(total.get_future().get(), 200 * 201 / 2);
}

// What the process writes to standard error while it lives.
class StderrCapture {
 public:
  // The duplicate keeps the real standard error reachable while descriptor 2 points at the
  // temporary file. The flush comes before the switch, so that older buffered text does not land
  // in the capture.
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  // Ends the capture as well as reading it: what is written to standard error afterwards goes to
  // the real stream. The rewind is needed because the duplicated descriptor shares the file's
  // position, which stands at the end after the writes.
  std::string text() {
    restore();
    std::rewind(file_);
    std::string out;
    // The character stays an int until EOF is ruled out; as a char, a 0xff byte could be taken for
    // the end.
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) out += static_cast<char>(c);
    return out;
  }

 private:
  // Runs twice when text() was called before the destructor; the -1 in saved_ turns the second run
  // into a no-op, so the descriptor is not closed twice.
  void restore() {
    if (saved_ < 0) return;
    // Flushed while descriptor 2 still points at the file, or buffered text would go to the real
    // standard error and be missing from the capture.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// The co_return is never reached, but it makes this a coroutine. Without it the exception would
// leave the call itself, before spawn_task had a task to watch.
asio::awaitable<void> throw_runtime_error() {
  throw std::runtime_error("the disk is on fire");
  co_return;
}
asio::awaitable<void> throw_int() {
  throw 7;
  co_return;
}
asio::awaitable<void> end_well() { co_return; }

TEST(SpawnTask, AnEscapedFailureIsLoggedWithTheTasksNameAndReachesItsOwner) {
  struct Case {
    const char* label;
    // A function and not an awaitable, since an awaitable can be neither copied out of the const
    // table nor run twice.
    asio::awaitable<void> (*task)();
    bool with_owner;
    std::optional<std::string> failure;  // what the owner hears, and the log line ends with
  };
  const std::vector<Case> cases = {
      {"a std exception", throw_runtime_error, true, "the disk is on fire"},
      {"anything else thrown", throw_int, true, "unknown exception"},
      {"no owner to tell", throw_runtime_error, false, "the disk is on fire"},
      {"a task that ends well", end_well, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    asio::io_context context;
    auto strand = asio::make_strand(context);
    std::vector<std::string> heard;
    bool heard_on_strand = true;
    TaskFailureSink owner;
    if (c.with_owner) {
      owner = [&](std::string text) {
        // Once false it stays false, so one call off the strand is enough to fail the check after
        // the loop has run.
        heard_on_strand = heard_on_strand && strand.running_in_this_thread();
        heard.push_back(std::move(text));
      };
    }
    StderrCapture log;
    spawn_task(strand, "传输", c.task(), owner);
    // Returns when no work is left, so the log line and the call to the owner are both done before
    // anything is checked.
    context.run();
    const std::string logged = log.text();

    if (!c.failure) {
      EXPECT_EQ(logged, "");
      EXPECT_TRUE(heard.empty());
      continue;
    }
    EXPECT_NE(logged.find("「传输」"), std::string::npos) << logged;
    // The newline is part of the search, so the failure text has to close its log line.
    EXPECT_NE(logged.find(*c.failure + "\n"), std::string::npos) << logged;
    if (c.with_owner) {
      EXPECT_EQ(heard, std::vector<std::string>{*c.failure});
      EXPECT_TRUE(heard_on_strand) << "the owner was told off its own strand";
    }
  }
}

TEST(SpawnTask, AnOwnerThatThrowsInTurnIsLoggedAndTheLoopGoesOn) {
  asio::io_context context;
  StderrCapture log;
  spawn_task(context.get_executor(), "转发监听", throw_runtime_error(),
             [](std::string) { throw std::logic_error("the owner is gone too"); });
  bool later_ran = false;
  // Queued behind the failing task on the same context: if the owner's exception left run(), this
  // task would not get its turn.
  spawn_task(context.get_executor(), "后来的任务", [](bool& ran) -> asio::awaitable<void> {
    ran = true;
    co_return;
  }(later_ran));
  EXPECT_NO_THROW(context.run());
  const std::string logged = log.text();

  EXPECT_TRUE(later_ran);
  EXPECT_NE(logged.find("the disk is on fire"), std::string::npos) << logged;
  EXPECT_NE(logged.find("the owner is gone too"), std::string::npos) << logged;
}

}  // namespace
}  // namespace velkanter
