#include "core/ordered_worker.hpp"

namespace velkanter {

OrderedWorker::OrderedWorker() : thread_([this] { serve(); }) {}

OrderedWorker::~OrderedWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void OrderedWorker::enqueue(std::unique_ptr<Queued> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
}

void OrderedWorker::serve() {
  for (;;) {
    std::unique_ptr<Queued> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job->run();
  }
}

}  // namespace velkanter
