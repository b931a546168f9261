#pragma once
// Asynchronous locks for the parts of a session that are held across network
// waits (the shell channel, the secondary connection, the SFTP client). A
// task waiting for one is suspended, never a thread; waiters are served in
// the order in which they asked.

#include "core/asio.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace velkanter {

class AsyncMutex {
  struct Waiter;

 public:
  // Owns the lock until destroyed; movable into and out of coroutines.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // A place in the line, taken at once; the lock itself comes with
  // acquire(). Taking the place on the thread that orders the work (the
  // dispatcher's) keeps that order whichever worker runs the rest. A ticket
  // dropped unused gives its place, or the lock it was handed, to the next.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), waiter_(std::move(other.waiter_)) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        give_up();
        owner_ = std::exchange(other.owner_, nullptr);
        waiter_ = std::move(other.waiter_);
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { give_up(); }

    asio::awaitable<Guard> acquire() {
      if (waiter_) co_await waiter_->bell.async_receive(asio::use_awaitable);
      waiter_.reset();
      co_return Guard(std::exchange(owner_, nullptr));
    }

   private:
    friend class AsyncMutex;
    Ticket(AsyncMutex* owner, std::shared_ptr<AsyncMutex::Waiter> waiter)
        : owner_(owner), waiter_(std::move(waiter)) {}
    void give_up() {
      if (!owner_) return;
      AsyncMutex* owner = std::exchange(owner_, nullptr);
      if (waiter_) {
        owner->abandon(waiter_);
      } else {
        owner->unlock();
      }
      waiter_.reset();
    }

    AsyncMutex* owner_ = nullptr;
    // None when the lock was free at once.
    std::shared_ptr<AsyncMutex::Waiter> waiter_;
  };

  Ticket reserve(const asio::any_io_executor& executor) {
    std::lock_guard state_lock(mutex_);
    if (!locked_) {
      locked_ = true;
      return Ticket(this, nullptr);
    }
    auto waiter = std::make_shared<Waiter>(executor);
    waiters_.push_back(waiter);
    return Ticket(this, std::move(waiter));
  }

  asio::awaitable<Guard> lock() {
    Ticket ticket = reserve(co_await asio::this_coro::executor);
    co_return co_await ticket.acquire();
  }

 private:
  using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : bell(executor, 1) {}
    Doorbell bell;
    bool granted = false;
  };

  void unlock() {
    std::lock_guard state_lock(mutex_);
    hand_over_locked();
  }

  // The lock passes straight to the next waiter, so nobody can overtake it.
  void hand_over_locked() {
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    std::shared_ptr<Waiter> next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted = true;
    next->bell.try_send(asio::error_code{}, true);
  }

  void abandon(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard state_lock(mutex_);
    const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (found != waiters_.end()) {
      waiters_.erase(found);
    } else if (waiter->granted) {
      hand_over_locked();
    }
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A value reached only while its asynchronous lock is held.
template <class T>
class AsyncSlot {
 public:
  class Access {
   public:
    Access(AsyncMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  AsyncSlot() = default;
  explicit AsyncSlot(T value) : value_(std::move(value)) {}

  asio::awaitable<Access> lock() {
    AsyncMutex::Guard guard = co_await mutex_.lock();
    co_return Access(std::move(guard), value_);
  }

  // A place in the line now, the value once acquired.
  class Reservation {
   public:
    Reservation(AsyncMutex::Ticket ticket, AsyncSlot& slot) : ticket_(std::move(ticket)), slot_(&slot) {}
    asio::awaitable<Access> acquire() {
      AsyncMutex::Guard guard = co_await ticket_.acquire();
      co_return Access(std::move(guard), slot_->value_);
    }

   private:
    AsyncMutex::Ticket ticket_;
    AsyncSlot* slot_;
  };

  Reservation reserve(const asio::any_io_executor& executor) { return Reservation(mutex_.reserve(executor), *this); }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace velkanter
