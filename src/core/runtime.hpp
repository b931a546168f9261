#pragma once
// The one asynchronous runtime of the process: an io_context run by a pool of
// worker threads. Asynchronous commands and every long-lived task (output
// pumps, transfer workers, forward listeners) run on it.

#include "core/asio.hpp"
#include "core/ordered_worker.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkanter {

// What the owner of a task does when the task ends with an exception: it is
// handed the exception's text and puts itself in its failed state.
using TaskFailureSink = std::function<void(std::string)>;

// Starts `task` on `executor` and keeps no handle of it. A task should catch
// its own failures at its border; one that still escapes is logged with
// `name` and then handed to `on_failure` on `executor`, so that the owner
// ends failed instead of waiting for a task that has gone. `name` says what
// kind of task it is and never holds a host, a path or what the user typed.
// Without `on_failure` the log line is all; a sink that throws is logged too.
void spawn_task(const asio::any_io_executor& executor, std::string_view name, asio::awaitable<void> task,
                TaskFailureSink on_failure = {});

class AsyncRuntime {
 public:
  // `worker_count` 0 picks two, whatever the number of cores.
  explicit AsyncRuntime(unsigned worker_count = 0);
  // Stops the loop, joins the workers, then destroys the tasks still pending;
  // their frames unwind, so an unanswered call still answers.
  ~AsyncRuntime();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::io_context::executor_type executor() { return context_.get_executor(); }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Hands `job` to the file threads (see run_file_work).
  template <class Job>
  void post_file_work(Job job) {
    asio::post(file_threads_, std::move(job));
  }
  // A line of file work: what is posted to one runs on the file threads
  // one job at a time, in the order posted.
  using FileStrand = asio::strand<asio::thread_pool::executor_type>;
  FileStrand file_strand() { return asio::make_strand(file_threads_.get_executor()); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_guard_;
  std::vector<std::thread> workers_;
  // Last, so that it is stopped and joined first, while the loop that its
  // finished jobs post back to still exists; jobs not yet begun are dropped
  // with the tasks that wait for them.
  static constexpr unsigned kFileThreads = 4;
  asio::thread_pool file_threads_{kFileThreads};
};

// Runs `body` as a task of `executor` and resumes the awaiting task on its
// own executor with the body's value: for work that should run where its
// peers run (a connection's strand), so that they need not cross threads.
template <class T>
asio::awaitable<T> run_on(asio::any_io_executor executor, asio::awaitable<T> body) {
  // co_spawn wants a default-constructible value; it is handed over through
  // a slot instead.
  std::optional<T> result;
  auto deliver = [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(body)); };
  // Named rather than a temporary inside the co_await (g++ 12).
  auto spawned = asio::co_spawn(std::move(executor), deliver, asio::use_awaitable);
  co_await std::move(spawned);
  co_return std::move(*result);
}

inline asio::awaitable<void> run_on(asio::any_io_executor executor, asio::awaitable<void> body) {
  auto spawned = asio::co_spawn(std::move(executor), std::move(body), asio::use_awaitable);
  co_await std::move(spawned);
}

namespace detail {

// Runs `work` through `launch` (which, given the awaiting task's executor,
// hands a job to some other thread) and resumes the awaiting task on its
// executor with the result. An exception thrown by `work` is rethrown in the
// awaiting task.
template <class Work, class Launch>
asio::awaitable<std::invoke_result_t<Work&>> run_elsewhere(Work work, Launch launch) {
  using Value = std::invoke_result_t<Work&>;
  auto executor = co_await asio::this_coro::executor;
  // Named rather than a temporary inside the co_await, which g++ 12
  // destroys at the wrong time.
  auto initiation = [executor, launch](auto handler, Work task) {
    launch(executor, [executor, handler = std::move(handler), task = std::move(task)]() mutable {
      std::exception_ptr failure;
      std::optional<Value> value;
      try {
        value.emplace(task());
      } catch (...) {
        failure = std::current_exception();
      }
      asio::post(executor, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
        std::move(handler)(failure, std::move(value));
      });
    });
  };
  std::optional<Value> outcome =
      co_await asio::async_initiate<decltype(asio::use_awaitable),
                                    void(std::exception_ptr, std::optional<Value>)>(
          std::move(initiation), asio::use_awaitable, std::move(work));
  co_return std::move(*outcome);
}

}  // namespace detail

// The threads that run_blocking starts for one io_context, owned by that
// context. A thread's last act is to post its result to the context, so the
// context's end joins every thread before its scheduler goes: the context
// shuts its services down newest first, and this one is always made after
// the scheduler.
class BlockingThreads final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit BlockingThreads(asio::execution_context& context) : service(context) {}
  ~BlockingThreads() override;

  // Runs `job` (a callable taking nothing; it may be move-only and must not
  // throw) on a new thread. Once the context has ended, the job is dropped
  // unrun.
  template <class Job>
  void start(Job job) {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      done = std::move(finished_);
      finished_.clear();
      const std::uint64_t ticket = next_ticket_++;
      running_.emplace(ticket, std::thread([this, ticket, job = std::move(job)]() mutable {
                         job();
                         retire(ticket);
                       }));
    }
    for (std::thread& thread : done) thread.join();
  }

 private:
  void shutdown() override;
  // Moves the thread from running to finished, to be joined by the next start
  // or by the end.
  void retire(std::uint64_t ticket);

  std::mutex mutex_;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
  std::uint64_t next_ticket_ = 0;
  bool ended_ = false;
};

// Runs `work` on a thread of its own and resumes the awaiting task on its
// executor with the result: for work that blocks (starting a shell, waiting
// for a consent prompt, decoding a key file), which must never hold one of
// the runtime's workers. An exception thrown by `work` is rethrown in the
// awaiting task. The executor's context waits for the thread at its end.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  auto launch = [](const auto& executor, auto job) {
    asio::use_service<BlockingThreads>(executor.context()).start(std::move(job));
  };
  return detail::run_elsewhere(std::move(work), launch);
}

// Runs `work` on one of the runtime's few file threads and resumes the
// awaiting task on its executor (a connection's strand included) with the
// result: for short local file work done again and again (the chunks of a
// transfer), where a thread per call would cost more than the call, and
// which must still hold neither a worker nor a strand while a slow disk
// takes its time. An exception thrown by `work` is rethrown in the awaiting
// task.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_file_work(AsyncRuntime& runtime, Work work) {
  auto launch = [&runtime](const auto&, auto job) { runtime.post_file_work(std::move(job)); };
  return detail::run_elsewhere(std::move(work), launch);
}

// The same in `line`, after everything posted to it before.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_file_work_in_line(AsyncRuntime::FileStrand line, Work work) {
  auto launch = [line](const auto&, auto job) { asio::post(line, std::move(job)); };
  return detail::run_elsewhere(std::move(work), launch);
}

// The same on `worker`, after everything handed to it before: for blocking
// work whose order matters (the keyring calls of one profile). The worker
// must outlive the awaiting task's runtime turn.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_in_order(OrderedWorker& worker, Work work) {
  auto launch = [&worker](const auto&, auto job) { worker.post(std::move(job)); };
  return detail::run_elsewhere(std::move(work), launch);
}

// The text of a caught exception: what() for std::exception, else a fixed text.
std::string describe_exception(const std::exception_ptr& failure);

}  // namespace velkanter
