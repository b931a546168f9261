#pragma once
// How many transfer bodies of one session run at once. Every run takes its
// place in line when it is started, on the thread that starts it, so runs
// go in the order they were queued whichever worker thread picks them up;
// the rest wait, suspended, as "queued". A run that holds an SFTP file
// handle and a local descriptor for its whole life must not outnumber what
// the server lets one channel open: a folder of thousands of files would
// otherwise see most of them refused.

#include "core/asio.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sftp/sftp_wire.hpp"

namespace velkanter::transfers {

inline constexpr unsigned kMaxBodiesPerSession = 16;

// One below the server's open-handle limit when it tells one (a listing of
// the file browser or of a directory walk still finds a handle), at least
// one, at most kMaxBodiesPerSession.
unsigned bodies_allowed(const std::optional<sftp::ServerLimits>& limits);

class TransferGate : public std::enable_shared_from_this<TransferGate> {
  struct Waiter;

 public:
  // A body's right to run; the next in line may go once it is dropped.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<TransferGate> gate) : gate_(std::move(gate)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (auto gate = std::exchange(gate_, nullptr)) gate->leave();
    }

   private:
    std::shared_ptr<TransferGate> gate_;
  };

  // A place in line. Dropped before it was admitted, it gives the place up;
  // dropped after, it leaves the gate as a permit would.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::shared_ptr<TransferGate> gate, std::shared_ptr<Waiter> waiter)
        : gate_(std::move(gate)), waiter_(std::move(waiter)) {}
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (gate_) gate_->abandon(waiter_);
    }

    // Waits until every earlier run was admitted and fewer than `allowed`
    // bodies of the session run.
    asio::awaitable<Permit> admit(unsigned allowed);

   private:
    std::shared_ptr<TransferGate> gate_;
    std::shared_ptr<Waiter> waiter_;
  };

  Ticket reserve(const asio::any_io_executor& executor);

  // Bodies admitted and not yet ended.
  std::size_t running() const;

 private:
  using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : bell(executor, 1) {}
    Doorbell bell;
    std::optional<unsigned> allowed;  // set once its run asks to be admitted
    bool admitted = false;
  };

  void ask(const std::shared_ptr<Waiter>& waiter, unsigned allowed);
  void leave();
  void abandon(const std::shared_ptr<Waiter>& waiter);
  // Admits from the front while the front has asked and there is room.
  void admit_front_locked();

  mutable std::mutex mutex_;  // "传输并发锁"
  std::deque<std::shared_ptr<Waiter>> line_;
  std::size_t running_ = 0;
};

}  // namespace velkanter::transfers
