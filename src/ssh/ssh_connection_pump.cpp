#include "ssh/ssh_connection.hpp"

#include "ssh/ssh_connection_private.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace velkanter::ssh {

namespace {

// Rounds of reading one wake may take before it yields the strand; the rest
// is taken by a pump posted behind the waiting work.
constexpr int kDispatchRounds = 64;

}  // namespace

struct SshConnection::Waiter {
  ChannelState* channel = nullptr;
  // Rung from the strand, the bell hands the waiting task back within the
  // strand's turn: no timer is cancelled, and nothing goes through the
  // runtime's queue to another thread.
  asio::experimental::channel<void(asio::error_code, bool)>* bell = nullptr;
  std::uint64_t number = 0;
  bool rung = false;
  bool timed_out = false;

  void ring() {
    if (rung) return;
    rung = true;
    bell->try_send(asio::error_code{}, true);
  }
};

// ---------------------------------------------------------------------------
// The pump

void SshConnection::arm_read() {
  if (read_armed_ || ended() || !socket_wait_.is_open()) return;
  read_armed_ = true;
  socket_wait_.async_wait(asio::posix::descriptor_base::wait_read,
                          asio::bind_executor(strand_, [weak = weak_from_this()](const asio::error_code& error) {
                            if (auto self = weak.lock()) self->on_socket_ready(false, error);
                          }));
}

void SshConnection::arm_write() {
  if (write_armed_ || ended() || !socket_wait_.is_open()) return;
  write_armed_ = true;
  socket_wait_.async_wait(asio::posix::descriptor_base::wait_write,
                          asio::bind_executor(strand_, [weak = weak_from_this()](const asio::error_code& error) {
                            if (auto self = weak.lock()) self->on_socket_ready(true, error);
                          }));
}

void SshConnection::on_socket_ready(bool write_side, const asio::error_code& error) {
  (write_side ? write_armed_ : read_armed_) = false;
  if (error == asio::error::operation_aborted || ended()) return;
  if (!write_side) {
    last_inbound_ = SteadyClock::now();
    heard_since_tick_ = true;
  }
  pump();
}

// The socket is edge-triggered for asio: the read wait is armed before
// libssh reads, so that anything arriving after the last read wakes it again.
void SshConnection::pump() {
  if (ended()) return;
  arm_read();
  dispatch_incoming();
  grow_wide_windows();
  check_transport();
  update_write_wait();
  wake_waiters(true);
}

// Lets libssh read and dispatch until the socket has nothing more; answers
// whether anything was read. After a number of rounds it yields the strand
// and takes the rest in a pump of its own, behind the waiting work.
bool SshConnection::dispatch_incoming() {
  if (state_ != State::Open || !event_) return false;
  for (int round = 0; round < kDispatchRounds; ++round) {
    if (ssh_event_dopoll(event_, 0) != SSH_OK) return round > 0;
  }
  asio::post(strand_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->pump();
  });
  return true;
}

// After every libssh call: the call may have read the socket, queued output
// or lost the connection. Bytes read here outside the pump can take the
// socket's readiness with them (epoll reports what is readable when it
// looks, not what arrived), so the pump may never run for them: a caller
// that is about to wait must look again first when this read anything.
bool SshConnection::settle() {
  if (ended()) return false;
  // The growth reads the socket too, so it runs whatever the dispatch read.
  const bool dispatched = dispatch_incoming();
  const bool grown = grow_wide_windows();
  const bool read_something = dispatched || grown;
  check_transport();
  update_write_wait();
  wake_waiters(read_something);
  return read_something;
}

void SshConnection::update_write_wait() {
  if (ended() || !session_) return;
  if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) == 0) return;
  if (write_armed_) return;
  arm_write();
  // The wait only sees the socket become writable from now on; flush what
  // it may have missed.
  if (state_ == State::Open && event_) ssh_event_dopoll(event_, 0);
}

void SshConnection::check_transport() {
  if (state_ != State::Open) return;
  const int status = ssh_get_status(session_);
  if (!ssh_is_connected(session_) || (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) end_connection();
}

void SshConnection::end_connection() {
  if (ended()) return;
  state_ = State::Ended;
  open_ = false;
  keepalive_timer_.cancel();
  inactivity_timer_.cancel();
  asio::error_code ignored;
  socket_wait_.close(ignored);
  read_armed_ = write_armed_ = false;
  for (auto& state : channels_) state->connection_ended = true;
  wake_all();
}

void SshConnection::wake_all() {
  for (Waiter* waiter : waiters_) waiter->ring();
  for (auto& state : channels_) state->news = false;
}

// Waking a waiter that has nothing to do costs it a turn on the strand and
// a new registration, for every packet of a busy stream.
void SshConnection::wake_waiters(bool general) {
  for (auto& state : channels_) {
    if (state->window_wanted && state->channel && ssh_channel_window_size(state->channel) > 0) state->news = true;
  }
  for (Waiter* waiter : waiters_) {
    if (waiter->channel ? waiter->channel->news : general) waiter->ring();
  }
  for (auto& state : channels_) state->news = false;
}

asio::awaitable<bool> SshConnection::wait_progress(SteadyClock::time_point deadline, ChannelState* channel) {
  if (ended()) co_return true;
  if (SteadyClock::now() >= deadline) co_return false;
  asio::experimental::channel<void(asio::error_code, bool)> bell(strand_, 1);
  Waiter waiter;
  waiter.channel = channel;
  waiter.bell = &bell;
  waiter.number = next_waiter_number_++;
  // Leaves the list even when the waiting frame is destroyed unfinished.
  struct Registration {
    std::vector<Waiter*>& waiters;
    Waiter* waiter;
    ~Registration() { waiters.erase(std::find(waiters.begin(), waiters.end(), waiter)); }
  } registration{waiters_, &waiter};
  waiters_.push_back(&waiter);
  // The deadline rings the bell as well. Its timer looks the waiter up by
  // number: an expiry already on its way may run after the waiter is gone.
  std::optional<asio::steady_timer> limit;
  if (deadline != kNoDeadline) {
    limit.emplace(strand_, deadline);
    limit->async_wait(asio::bind_executor(
        strand_, [weak = weak_from_this(), number = waiter.number](const asio::error_code& error) {
          auto self = weak.lock();
          if (!error && self) self->time_out_waiter(number);
        }));
  }
  asio::error_code error;
  co_await bell.async_receive(asio::redirect_error(asio::use_awaitable, error));
  co_return !waiter.timed_out;
}

void SshConnection::time_out_waiter(std::uint64_t number) {
  const auto found = std::find_if(waiters_.begin(), waiters_.end(),
                                  [number](const Waiter* waiter) { return waiter->number == number; });
  if (found == waiters_.end() || (*found)->rung) return;
  (*found)->timed_out = true;
  (*found)->ring();
}

}  // namespace velkanter::ssh
