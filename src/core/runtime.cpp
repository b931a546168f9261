#include "core/runtime.hpp"

#include <cstdio>

namespace velkanter {
namespace {

// The workers only wait for I/O and take short turns (blocking work has
// threads of its own), and each connection's work is one strand: more
// workers would add no throughput, only wake-ups, as every handler posted
// wakes an idle worker to take it. On a many-core machine those wake-ups
// were most of a short forwarded connection's time; with four, a single
// bulk stream still woke a worker (and moved its strand to it) about every
// 50 KiB. Two keep two connections' work apart and halve those wake-ups.
constexpr unsigned kDefaultWorkers = 2;

void log_task_failure(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "Velkanter: 任务「%s」异常结束：%s\n", name.c_str(), text.c_str());
}

}  // namespace

AsyncRuntime::AsyncRuntime(unsigned worker_count)
    : work_guard_(asio::make_work_guard(context_)) {
  if (worker_count == 0) worker_count = kDefaultWorkers;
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

void spawn_task(const asio::any_io_executor& executor, std::string_view name, asio::awaitable<void> task,
                TaskFailureSink on_failure) {
  asio::co_spawn(executor, std::move(task),
                 [name = std::string(name), on_failure = std::move(on_failure)](std::exception_ptr failure) {
                   if (!failure) return;
                   const std::string text = describe_exception(failure);
                   log_task_failure(name, text);
                   if (!on_failure) return;
                   // Nothing may leave a completion handler: it would end the
                   // worker thread, and with it the process.
                   try {
                     on_failure(text);
                   } catch (...) {
                     log_task_failure(name + " 的失败处理", describe_exception(std::current_exception()));
                   }
                 });
}

BlockingThreads::~BlockingThreads() { shutdown(); }

void BlockingThreads::shutdown() {
  std::map<std::uint64_t, std::thread> running;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    running = std::move(running_);
    running_.clear();
    finished = std::move(finished_);
    finished_.clear();
  }
  for (auto& [ticket, thread] : running) thread.join();
  for (std::thread& thread : finished) thread.join();
}

void BlockingThreads::retire(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(ticket);
  // Gone when the end has taken it to join.
  if (found == running_.end()) return;
  finished_.push_back(std::move(found->second));
  running_.erase(found);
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
