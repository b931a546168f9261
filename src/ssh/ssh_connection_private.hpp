#pragma once
// What the files of SshConnection share beyond its public header: the
// per-channel state the pump, the channels and the destructor all touch, and
// the strand hop every public operation takes. Only those files include it.

#include "ssh/ssh_connection.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

#include "core/runtime.hpp"

namespace velkanter::ssh {

constexpr auto kNoDeadline = SteadyClock::time_point::max();

struct SshConnection::ChannelState {
  // Null once libssh has freed the channel together with the session.
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::deque<ChannelMessage> inbound;
  std::size_t inbound_bytes = 0;
  // Data was left in libssh's buffers because `inbound` was full, per
  // stream (0 standard output, 1 extended data); what the server sent after
  // it waits in `deferred`, to keep the order.
  bool held_by_library[2] = {false, false};
  std::deque<ChannelMessage> deferred;
  bool eof_received = false;
  bool close_received = false;
  bool connection_ended = false;
  bool close_sent = false;
  // The server has confirmed the channel: until then libssh does not know
  // the server's number for it, and an EOF or close would go to the
  // server's channel 0 (the session's shell) instead.
  bool confirmed = false;
  // Asks libssh again about an opening that was sent; SSH_AGAIN while the
  // server has not answered.
  std::function<int()> poll_open;
  std::deque<std::uint64_t> write_turns;
  std::uint64_t next_write_turn = 0;
  // A receive window of its own (0: the library's), and the bytes taken
  // since it was last topped up.
  std::uint32_t wide_window = 0;
  std::uint64_t taken_since_growth = 0;
  // Something for this channel's waiters came since they were last woken.
  bool news = false;
  // A writer waits for the server to open the window; libssh reports no
  // window adjustment, so the window is looked at after each read.
  bool window_wanted = false;
};

// `self` keeps the connection alive until the work is done. Every value is
// named: g++ 12 mishandles temporaries inside a co_await.
template <class T>
asio::awaitable<T> SshConnection::on_strand(std::shared_ptr<SshConnection> self, asio::awaitable<T> body) {
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (self->owns_executor(caller)) co_return co_await std::move(body);
  asio::any_io_executor strand = self->strand_;
  auto moved = run_on(std::move(strand), std::move(body));
  co_return co_await std::move(moved);
}

}  // namespace velkanter::ssh
