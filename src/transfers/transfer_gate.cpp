/*
 * Lets waiting runs in strictly from the front of a line: reserve queues a waiter, admit states
 * its limit and sleeps on its bell, and ask, leave and abandon each finish with admit_front_locked
 * under mutex_.
 */
#include "transfers/transfer_gate.hpp"

#include <algorithm>

namespace velkanter::transfers {

unsigned bodies_allowed(const std::optional<sftp::ServerLimits>& limits) {
  if (!limits || limits->max_open_handles == 0) return kMaxBodiesPerSession;
  // A limit of 10 gives 9, 1 gives 1 and 100 gives 16; 0 counted as no limit above.
  const std::uint64_t below = limits->max_open_handles > 1 ? limits->max_open_handles - 1 : 1;
  return static_cast<unsigned>(std::min<std::uint64_t>(below, kMaxBodiesPerSession));
}

TransferGate::Ticket TransferGate::reserve(const asio::any_io_executor& executor) {
  auto waiter = std::make_shared<Waiter>(executor);
  std::lock_guard lock(mutex_);
  line_.push_back(waiter);
  return Ticket(shared_from_this(), std::move(waiter));
}

asio::awaitable<TransferGate::Permit> TransferGate::Ticket::admit(unsigned allowed) {
  gate_->ask(waiter_, std::max(allowed, 1u));
  // The ticket keeps its place until the bell rings, so a run torn down
  // while it waits still gives the place up.
  co_await waiter_->bell.async_receive(asio::use_awaitable);
  waiter_.reset();
  // Empties gate_, so the ticket's destructor does not give back the slot the permit now holds.
  co_return Permit(std::move(gate_));
}

std::size_t TransferGate::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void TransferGate::ask(const std::shared_ptr<Waiter>& waiter, unsigned allowed) {
  std::lock_guard lock(mutex_);
  waiter->allowed = allowed;
  admit_front_locked();
}

void TransferGate::leave() {
  std::lock_guard lock(mutex_);
  --running_;
  admit_front_locked();
}

void TransferGate::abandon(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(line_.begin(), line_.end(), waiter);
  if (found != line_.end()) {
    line_.erase(found);
  } else if (waiter->admitted) {
    // Admitted, but dropped before a permit took over the slot.
    --running_;
  }
  admit_front_locked();
}

void TransferGate::admit_front_locked() {
  // A front that has not asked yet holds up those behind it, which keeps the order.
  while (!line_.empty() && line_.front()->allowed && running_ < *line_.front()->allowed) {
    std::shared_ptr<Waiter> next = std::move(line_.front());
    line_.pop_front();
    next->admitted = true;
    ++running_;
    next->bell.try_send(asio::error_code{}, true);
  }
}

}  // namespace velkanter::transfers
