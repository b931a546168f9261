#pragma once
// A thread of its own that runs jobs one at a time, in the order they were
// handed in. Work that may wait on something outside the program for as long
// as a person takes (the keyring asking to be unlocked) runs here, so that
// neither the UI thread nor a runtime worker waits with it, and jobs that
// touch the same thing still happen in the order they were asked for.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace velkanter {

class OrderedWorker {
 public:
  OrderedWorker();
  // Runs what is still queued, then ends the thread.
  ~OrderedWorker();

  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // Queues `job` (a callable taking nothing; it may be move-only). It must
  // not throw.
  template <class Job>
  void post(Job job) {
    enqueue(std::make_unique<Held<std::decay_t<Job>>>(std::move(job)));
  }

 private:
  struct Queued {
    virtual ~Queued() = default;
    virtual void run() = 0;
  };
  template <class Job>
  struct Held final : Queued {
    explicit Held(Job job) : job(std::move(job)) {}
    void run() override { job(); }
    Job job;
  };

  void enqueue(std::unique_ptr<Queued> job);
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Queued>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velkanter
