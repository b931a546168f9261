#include "core/runtime.hpp"

#include <algorithm>
#include <cassert>

namespace velkanter {

AsyncRuntime::AsyncRuntime(unsigned worker_count)
    : work_guard_(asio::make_work_guard(context_)) {
  if (worker_count == 0) worker_count = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(worker_count);
  for (unsigned i = 0; i < worker_count; ++i) {
    workers_.emplace_back([this] { context_.run(); });
  }
}

AsyncRuntime::~AsyncRuntime() {
  work_guard_.reset();
  // Long-lived tasks never run out of work on their own; stop them.
  context_.stop();
  for (std::thread& worker : workers_) worker.join();
}

void AsyncRuntime::spawn(asio::awaitable<void> task, TaskFailureSink on_failure) {
  assert(on_failure);
  asio::co_spawn(context_, std::move(task),
                 [on_failure = std::move(on_failure)](std::exception_ptr failure) {
                   if (failure && on_failure) on_failure(describe_exception(failure));
                 });
}

std::string describe_exception(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace velkanter
