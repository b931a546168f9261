#pragma once
// The one asynchronous runtime of the process: an io_context run by a pool of
// worker threads. Asynchronous commands and every long-lived task (output
// pumps, transfer workers, forward listeners) run on it.

#include <asio.hpp>

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velkanter {

// Receives the failure of a task that ended with an exception, as text.
using TaskFailureSink = std::function<void(std::string)>;

class AsyncRuntime {
 public:
  // `worker_count` 0 picks max(2, hardware threads).
  explicit AsyncRuntime(unsigned worker_count = 0);
  // Stops the loop, joins the workers, then destroys the tasks still pending;
  // their frames unwind, so an unanswered call still answers.
  ~AsyncRuntime();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::io_context::executor_type executor() { return context_.get_executor(); }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Starts the task at once and keeps no handle of it. A task should catch
  // its own failures at its border; one that still escapes reaches
  // `on_failure` (from a worker thread) instead of vanishing.
  void spawn(asio::awaitable<void> task, TaskFailureSink on_failure);

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_guard_;
  std::vector<std::thread> workers_;
};

// The text of a caught exception: what() for std::exception, else a fixed text.
std::string describe_exception(const std::exception_ptr& failure);

}  // namespace velkanter
