#pragma once
// Flow control of one terminal's output, from the reader of the shell (an SSH
// channel or a pty) to the page. The producer counts what it hands on; the
// page gives the bytes back once its terminal widget has taken them. Past
// the high-water mark the producer stops reading until the bytes still owed
// fall to the low-water mark, so that the shell's own window (the SSH
// channel window, the pty buffer) holds the program that writes, instead of
// memory growing or output being dropped.
//
// Items count as well: the session channel between producer and forwarder
// keeps a bounded number of items, so the producer also waits while too
// many of its items are not yet taken off the channel.

#include "core/asio.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velkanter {

inline constexpr std::size_t kOutputHighWater = 2 * 1024 * 1024;
inline constexpr std::size_t kOutputLowWater = 512 * 1024;
// Half the session channel's capacity, so that a forwarder that is late to
// run never finds the channel overrun.
inline constexpr std::size_t kOutputItemsAhead = 256;

class OutputFlow {
 public:
  explicit OutputFlow(std::size_t high_water = kOutputHighWater,
                      std::size_t low_water = kOutputLowWater,
                      std::size_t items_ahead = kOutputItemsAhead);
  OutputFlow(const OutputFlow&) = delete;
  OutputFlow& operator=(const OutputFlow&) = delete;

  // The producer published one item of `bytes` output bytes.
  void sent(std::size_t bytes);
  // The item of `bytes` counted by sent() never reached anyone.
  void withdraw(std::size_t bytes);
  // The forwarder took this many items off the channel.
  void taken(std::size_t items);
  // The page has shown these bytes. More than is owed counts as all.
  void acknowledge(std::size_t bytes);
  // Everything owed counts as shown: the page that owed it is gone.
  void forgive();
  // From now on nobody waits: the terminal is closing.
  void close();

  // Whether a producer has to wait before it reads again.
  bool held() const;
  std::size_t owed_bytes() const;

  // Blocks the calling thread while held (reader threads).
  void wait_for_room();
  // Suspends the calling task while held (pumps on the runtime). One task
  // at a time waits this way.
  asio::awaitable<void> room();

 private:
  using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

  bool held_locked() const;
  // Called with the lock held after anything that may have made room.
  void release_waiters_locked();

  const std::size_t high_water_;
  const std::size_t low_water_;
  const std::size_t items_ahead_;

  mutable std::mutex mutex_;
  std::condition_variable room_made_;
  std::size_t owed_ = 0;
  std::size_t items_ = 0;
  // Set at the high-water mark, cleared at the low-water mark.
  bool paused_ = false;
  bool closed_ = false;
  std::unique_ptr<Doorbell> bell_;
};

}  // namespace velkanter
