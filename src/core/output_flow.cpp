#include "core/output_flow.hpp"

#include <algorithm>

namespace velkanter {

OutputFlow::OutputFlow(std::size_t high_water, std::size_t low_water, std::size_t items_ahead)
    : high_water_(high_water), low_water_(std::min(low_water, high_water)), items_ahead_(items_ahead) {}

void OutputFlow::sent(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  owed_ += bytes;
  ++items_;
  if (owed_ >= high_water_) paused_ = true;
}

void OutputFlow::withdraw(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  owed_ -= std::min(bytes, owed_);
  items_ -= std::min<std::size_t>(1, items_);
  release_waiters_locked();
}

void OutputFlow::taken(std::size_t items) {
  std::lock_guard lock(mutex_);
  items_ -= std::min(items, items_);
  release_waiters_locked();
}

void OutputFlow::acknowledge(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  owed_ -= std::min(bytes, owed_);
  release_waiters_locked();
}

void OutputFlow::forgive() {
  std::lock_guard lock(mutex_);
  owed_ = 0;
  release_waiters_locked();
}

void OutputFlow::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  release_waiters_locked();
}

bool OutputFlow::held() const {
  std::lock_guard lock(mutex_);
  return held_locked();
}

std::size_t OutputFlow::owed_bytes() const {
  std::lock_guard lock(mutex_);
  return owed_;
}

bool OutputFlow::held_locked() const {
  if (closed_) return false;
  return paused_ || items_ >= items_ahead_;
}

void OutputFlow::release_waiters_locked() {
  if (paused_ && owed_ <= low_water_) paused_ = false;
  if (held_locked()) return;
  room_made_.notify_all();
  if (bell_) bell_->try_send(asio::error_code{}, true);
}

void OutputFlow::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_made_.wait(lock, [this] { return !held_locked(); });
}

asio::awaitable<void> OutputFlow::room() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!held_locked()) co_return;
      if (!bell_) bell_ = std::make_unique<Doorbell>(executor, 1);
    }
    // A ring between the look above and this wait stays in the bell.
    co_await bell_->async_receive(asio::use_awaitable);
  }
}

}  // namespace velkanter
