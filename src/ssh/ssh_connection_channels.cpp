#include "ssh/ssh_connection.hpp"

#include "ssh/ssh_connection_private.hpp"

#include <libssh/server.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace velkanter::ssh {

namespace {

// Unread data a channel keeps before it stops taking more from libssh; what
// libssh then holds counts against the window the server may still fill.
constexpr std::size_t kInboundLimit = 1024 * 1024;

using ChannelState = SshConnection::ChannelState;

bool holds_data(const ChannelState& state) { return state.held_by_library[0] || state.held_by_library[1]; }

void append_inbound(ChannelState& state, ChannelMessage message) {
  state.news = true;
  state.inbound_bytes += message.data.size();
  state.inbound.push_back(std::move(message));
}

// Events behind data that libssh still holds wait until that data is in.
void queue_message(ChannelState& state, ChannelMessage message) {
  state.news = true;
  if (holds_data(state)) {
    state.deferred.push_back(std::move(message));
  } else {
    append_inbound(state, std::move(message));
  }
}

void release_deferred(ChannelState& state) {
  if (holds_data(state)) return;
  while (!state.deferred.empty()) {
    append_inbound(state, std::move(state.deferred.front()));
    state.deferred.pop_front();
  }
}

ChannelMessage data_message(int is_stderr, const char* data, std::size_t length) {
  ChannelMessage message;
  message.kind = is_stderr ? ChannelMessage::Kind::ExtendedData : ChannelMessage::Kind::Data;
  message.data.assign(data, length);
  return message;
}

int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t length, int is_stderr,
                    void* userdata) {
  auto& state = *static_cast<ChannelState*>(userdata);
  const int stream = is_stderr ? 1 : 0;
  if (state.inbound_bytes >= kInboundLimit) {
    state.held_by_library[stream] = true;
    state.news = true;
    return 0;
  }
  // libssh hands over everything it holds for the stream, the held part first.
  state.held_by_library[stream] = false;
  state.taken_since_growth += length;
  append_inbound(state, data_message(is_stderr, static_cast<const char*>(data), length));
  release_deferred(state);
  return static_cast<int>(length);
}

void on_channel_eof(ssh_session, ssh_channel, void* userdata) {
  auto& state = *static_cast<ChannelState*>(userdata);
  state.eof_received = true;
  queue_message(state, {ChannelMessage::Kind::Eof, {}, 0});
}

void on_channel_close(ssh_session, ssh_channel, void* userdata) {
  auto& state = *static_cast<ChannelState*>(userdata);
  state.close_received = true;
  queue_message(state, {ChannelMessage::Kind::Close, {}, 0});
}

void on_channel_exit_status(ssh_session, ssh_channel, int exit_status, void* userdata) {
  auto& state = *static_cast<ChannelState*>(userdata);
  queue_message(state, {ChannelMessage::Kind::ExitStatus, {}, exit_status});
}

void on_channel_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*,
                            const char*, void* userdata) {
  auto& state = *static_cast<ChannelState*>(userdata);
  queue_message(state, {ChannelMessage::Kind::ExitSignal, signal ? signal : "", 0});
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening channels

asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> SshConnection::send_channel_open(
    std::function<int(ssh_channel)> open) {
  if (ended()) co_return fail(map_ssh_error(SshFailure::ended()));
  ssh_channel raw = ssh_channel_new(session_);
  if (!raw) co_return fail(map_ssh_error(library_failure()));
  // Callbacks go on before the channel opens, so that nothing it receives is
  // missed.
  ChannelState* state = register_channel(raw, false);
  auto channel = std::make_shared<SshChannel>(shared_from_this(), state);
  state->poll_open = [raw, open = std::move(open)] { return open(raw); };
  const int rc = state->poll_open();
  settle();
  if (rc == SSH_ERROR) co_return fail(map_ssh_error(library_failure()));
  co_return channel;
}

asio::awaitable<AppResult<void>> SshConnection::channel_await_open(ChannelState* state,
                                                                   SteadyClock::time_point deadline) {
  for (;;) {
    if (ended() || !state->channel) co_return fail(map_ssh_error(SshFailure::ended()));
    const int rc = state->poll_open();
    const bool progressed = settle();
    if (rc == SSH_OK) {
      state->confirmed = true;
      co_return AppResult<void>{};
    }
    if (rc == SSH_ERROR) co_return fail(map_ssh_error(library_failure()));
    if (!progressed && !co_await wait_progress(deadline)) co_return fail(AppError::ssh("转发通道打开超时"));
  }
}

asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> SshConnection::open_channel(
    std::function<int(ssh_channel)> open) {
  auto channel = co_await send_channel_open(std::move(open));
  if (!channel) co_return fail(std::move(channel).error());
  auto opened = co_await channel_await_open((*channel)->state_, kNoDeadline);
  if (!opened) co_return fail(std::move(opened).error());
  co_return std::move(*channel);
}

asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> SshConnection::open_session_channel() {
  std::function<int(ssh_channel)> open = [](ssh_channel channel) { return ssh_channel_open_session(channel); };
  return on_strand(shared_from_this(), open_channel(std::move(open)));
}

std::function<int(ssh_channel)> SshConnection::direct_tcpip_opening(std::string target_host,
                                                                   std::uint16_t target_port,
                                                                   std::string originator_host,
                                                                   std::uint16_t originator_port) {
  return [target_host = std::move(target_host), target_port, originator_host = std::move(originator_host),
          originator_port](ssh_channel channel) {
    return ssh_channel_open_forward(channel, target_host.c_str(), target_port, originator_host.c_str(),
                                    originator_port);
  };
}

asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> SshConnection::open_direct_tcpip(
    std::string target_host, std::uint16_t target_port, std::string originator_host,
    std::uint16_t originator_port) {
  auto open = direct_tcpip_opening(std::move(target_host), target_port, std::move(originator_host), originator_port);
  return on_strand(shared_from_this(), open_channel(std::move(open)));
}

asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> SshConnection::send_direct_tcpip_open(
    std::string target_host, std::uint16_t target_port, std::string originator_host,
    std::uint16_t originator_port) {
  auto open = direct_tcpip_opening(std::move(target_host), target_port, std::move(originator_host), originator_port);
  return on_strand(shared_from_this(), send_channel_open(std::move(open)));
}
int SshConnection::on_server_message(ssh_session, ssh_message message, void* userdata) {
  auto& self = *static_cast<SshConnection*>(userdata);
  if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN ||
      ssh_message_subtype(message) != SSH_CHANNEL_FORWARDED_TCPIP || !self.settings_.forwarded_tcpip) {
    return 1;  // libssh answers with its default refusal
  }
  ForwardedTcpipOpen open;
  const char* destination = ssh_message_channel_request_open_destination(message);
  const char* originator = ssh_message_channel_request_open_originator(message);
  open.connected_address = destination ? destination : "";
  open.connected_port = static_cast<std::uint32_t>(ssh_message_channel_request_open_destination_port(message));
  open.originator_address = originator ? originator : "";
  open.originator_port = static_cast<std::uint32_t>(ssh_message_channel_request_open_originator_port(message));
  if (self.settings_.accepts_forwarded_tcpip && !self.settings_.accepts_forwarded_tcpip(open)) {
    return 1;  // refused with an open failure
  }
  ssh_channel raw = ssh_message_channel_request_open_reply_accept(message);
  if (!raw) return 0;
  ChannelState* state = self.register_channel(raw, true);
  auto channel = std::make_shared<SshChannel>(self.shared_from_this(), state);
  // The handler runs after libssh has finished with this packet.
  asio::post(self.strand_, [handler = self.settings_.forwarded_tcpip, channel = std::move(channel),
                            open = std::move(open)]() mutable { handler(std::move(channel), std::move(open)); });
  return 0;
}

// ---------------------------------------------------------------------------
// Channels

SshConnection::ChannelState* SshConnection::register_channel(ssh_channel channel, bool confirmed) {
  auto state = std::make_unique<ChannelState>();
  state->channel = channel;
  state->confirmed = confirmed;
  ssh_callbacks_init(&state->callbacks);
  state->callbacks.userdata = state.get();
  state->callbacks.channel_data_function = &on_channel_data;
  state->callbacks.channel_eof_function = &on_channel_eof;
  state->callbacks.channel_close_function = &on_channel_close;
  state->callbacks.channel_exit_status_function = &on_channel_exit_status;
  state->callbacks.channel_exit_signal_function = &on_channel_exit_signal;
  ssh_add_channel_callbacks(channel, &state->callbacks);
  state->connection_ended = ended();
  channels_.push_back(std::move(state));
  return channels_.back().get();
}

void SshConnection::release_channel(ChannelState* state) {
  const auto owns = [state](const auto& owned) { return owned.get() == state; };
  if (std::none_of(channels_.begin(), channels_.end(), owns)) return;
  if (state->channel) {
    // Callbacks come off first: freeing may still process packets.
    ssh_remove_channel_callbacks(state->channel, &state->callbacks);
    ssh_channel_free(state->channel);
    state->channel = nullptr;
    // The packets it processes may register channels the server opens,
    // which moves the others: the entry is found again afterwards.
    settle();
  }
  channels_.erase(std::find_if(channels_.begin(), channels_.end(), owns));
}

// libssh frees every channel with the session on disconnect.
void SshConnection::detach_all_channels() {
  for (auto& state : channels_) {
    if (state->channel) ssh_remove_channel_callbacks(state->channel, &state->callbacks);
    state->channel = nullptr;
  }
}

asio::awaitable<AppResult<void>> SshConnection::channel_request(ChannelState* state, std::function<int()> send,
                                                                std::string label) {
  if (ended() || !state->channel) co_return fail(map_ssh_error(SshFailure::ended()));
  const auto deadline = SteadyClock::now() + settings_.channel_reply_time_limit;
  int rc = send();
  bool progressed = settle();
  bool sent = false;
  for (;;) {
    if (rc == SSH_OK) co_return AppResult<void>{};
    if (rc == SSH_ERROR) {
      if (ended()) {
        co_return fail(sent ? channel_reply_error(ChannelReplyFailure::Disconnected, label)
                            : map_ssh_error(SshFailure::ended()));
      }
      if (state->eof_received || state->close_received) {
        co_return fail(channel_reply_error(ChannelReplyFailure::ClosedBeforeStart, label));
      }
      if (sent || ssh_get_error_code(session_) == SSH_REQUEST_DENIED) {
        co_return fail(channel_reply_error(ChannelReplyFailure::Refused, label));
      }
      co_return fail(map_ssh_error(library_failure()));
    }
    sent = true;
    if (ended() || !state->channel) co_return fail(channel_reply_error(ChannelReplyFailure::Disconnected, label));
    // Whatever the channel received before the answer is not for its reader.
    while (!state->inbound.empty()) {
      const ChannelMessage::Kind kind = state->inbound.front().kind;
      if (kind == ChannelMessage::Kind::Eof || kind == ChannelMessage::Kind::Close) {
        co_return fail(channel_reply_error(ChannelReplyFailure::ClosedBeforeStart, label));
      }
      state->inbound_bytes -= state->inbound.front().data.size();
      state->inbound.pop_front();
    }
    bool in_time = SteadyClock::now() < deadline;
    if (!progressed) in_time = co_await wait_progress(deadline);
    if (!in_time) co_return fail(channel_reply_error(ChannelReplyFailure::TimedOut, label));
    if (ended() || !state->channel) co_return fail(channel_reply_error(ChannelReplyFailure::Disconnected, label));
    rc = send();
    progressed = settle();
  }
}

asio::awaitable<AppResult<void>> SshConnection::channel_send(ChannelState* state, std::function<int()> send) {
  if (ended() || !state->channel) co_return fail(map_ssh_error(SshFailure::ended()));
  const int rc = send();
  settle();
  if (rc == SSH_ERROR) co_return fail(map_ssh_error(library_failure()));
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<void>> SshConnection::channel_write(ChannelState* state, std::string data) {
  const std::uint64_t turn = state->next_write_turn++;
  state->write_turns.push_back(turn);
  struct Turn {
    SshConnection& connection;
    ChannelState& state;
    std::uint64_t turn;
    ~Turn() {
      auto& turns = state.write_turns;
      turns.erase(std::remove(turns.begin(), turns.end(), turn), turns.end());
      if (turns.empty()) return;
      state.news = true;
      connection.wake_waiters(false);
    }
  } guard{*this, *state, turn};

  while (state->write_turns.front() != turn) {
    if (ended()) co_return fail(map_ssh_error(SshFailure::ended()));
    co_await wait_progress(kNoDeadline, state);
  }
  std::size_t offset = 0;
  while (offset < data.size()) {
    if (ended() || !state->channel) co_return fail(map_ssh_error(SshFailure::ended()));
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(data.size() - offset, 1u << 20));
    const int written = ssh_channel_write(state->channel, data.data() + offset, chunk);
    const bool progressed = settle();
    if (written == SSH_ERROR) co_return fail(map_ssh_error(library_failure()));
    offset += static_cast<std::size_t>(written);
    // Out of window: wait for the server to make room, unless settle already
    // read something (perhaps the room itself).
    if (static_cast<std::uint32_t>(written) < chunk && !progressed) {
      state->window_wanted = true;
      co_await wait_progress(kNoDeadline, state);
      state->window_wanted = false;
    }
  }
  co_return AppResult<void>{};
}

void SshConnection::refill_from_library(ChannelState* state) {
  if (!holds_data(*state) || !state->channel || state->inbound_bytes >= kInboundLimit / 2) return;
  std::array<char, 16384> buffer{};
  for (const int is_stderr : {0, 1}) {
    if (!state->held_by_library[is_stderr]) continue;
    state->held_by_library[is_stderr] = false;
    for (;;) {
      const int count = ssh_channel_read_nonblocking(state->channel, buffer.data(),
                                                     static_cast<std::uint32_t>(buffer.size()), is_stderr);
      if (count <= 0) break;
      append_inbound(*state, data_message(is_stderr, buffer.data(), static_cast<std::size_t>(count)));
    }
  }
  release_deferred(*state);
  settle();
}

asio::awaitable<std::optional<ChannelMessage>> SshConnection::channel_read(ChannelState* state,
                                                                           SteadyClock::time_point deadline) {
  for (;;) {
    refill_from_library(state);
    if (!state->inbound.empty()) {
      ChannelMessage message = std::move(state->inbound.front());
      state->inbound.pop_front();
      state->inbound_bytes -= message.data.size();
      co_return message;
    }
    if (state->connection_ended || state->close_received || !state->channel) co_return ChannelMessage{};
    if (!co_await wait_progress(deadline, state)) co_return std::nullopt;
  }
}

asio::awaitable<std::vector<ChannelMessage>> SshConnection::channel_read_ready(ChannelState* state) {
  for (;;) {
    refill_from_library(state);
    if (!state->inbound.empty()) {
      std::vector<ChannelMessage> ready;
      ready.reserve(state->inbound.size());
      for (ChannelMessage& message : state->inbound) ready.push_back(std::move(message));
      state->inbound.clear();
      state->inbound_bytes = 0;
      // What libssh held back comes in now, so that its window opens while
      // the caller works through this lot.
      refill_from_library(state);
      co_return ready;
    }
    if (state->connection_ended || state->close_received || !state->channel) {
      co_return std::vector<ChannelMessage>(1);
    }
    // What the socket holds already is taken now: in a bulk stream it
    // nearly always holds more, and waiting for the pump would cost a trip
    // through the reactor and another through the wake-up.
    if (settle()) continue;
    co_await wait_progress(kNoDeadline, state);
  }
}

// libssh has no call that sets a channel's window; a read asking for more
// than the window and the buffered data together grows the window to that
// size first (and then reads what is buffered, which here is only data the
// channel held back). Topped up once a quarter of it has been taken, the
// window stays between three quarters and all of it.
bool SshConnection::grow_wide_windows() {
  bool asked = false;
  for (const auto& owned : channels_) {
    ChannelState& state = *owned;
    if (state.wide_window == 0 || !state.channel || state.eof_received || state.close_received) continue;
    if (state.taken_since_growth < state.wide_window / 4 || holds_data(state)) continue;
    if (state.inbound_bytes >= kInboundLimit) continue;
    state.taken_since_growth = 0;
    asked = true;
    std::unique_ptr<char[]> room(new char[state.wide_window]);
    const int count = ssh_channel_read_timeout(state.channel, room.get(), state.wide_window, 0, 0);
    if (count > 0) {
      state.held_by_library[0] = false;
      append_inbound(state, data_message(0, room.get(), static_cast<std::size_t>(count)));
      release_deferred(state);
    }
  }
  return asked;
}

asio::awaitable<void> SshConnection::channel_widen_window(ChannelState* state, std::uint32_t bytes) {
  state->wide_window = bytes;
  state->taken_since_growth = bytes;
  grow_wide_windows();
  settle();
  co_return;
}

asio::awaitable<void> SshConnection::channel_close(ChannelState* state) {
  if (ended() || !state->channel || !state->confirmed || state->close_sent) co_return;
  state->close_sent = true;
  ssh_channel_close(state->channel);
  settle();
}

// ---------------------------------------------------------------------------
// SshChannel

SshChannel::SshChannel(std::shared_ptr<SshConnection> connection, SshConnection::ChannelState* state)
    : connection_(std::move(connection)), state_(state) {}

SshChannel::~SshChannel() {
  auto& strand = connection_->strand_;
  // On the strand already, or with the runtime stopped (its tasks being torn
  // down), nothing else can touch the connection: release at once.
  const asio::any_io_executor inner = strand.get_inner_executor();
  const auto* runtime = inner.target<asio::io_context::executor_type>();
  if (strand.running_in_this_thread() || (runtime && runtime->context().stopped())) {
    connection_->release_channel(state_);
    return;
  }
  asio::post(strand, [connection = connection_, state = state_] { connection->release_channel(state); });
}

asio::awaitable<AppResult<void>> SshChannel::request(std::function<int()> send, std::string label) {
  return SshConnection::on_strand(connection_, connection_->channel_request(state_, std::move(send), std::move(label)));
}

asio::awaitable<AppResult<void>> SshChannel::request_pty(PtyRequest pty, std::string label) {
  auto* state = state_;
  std::function<int()> send = [state, pty = std::move(pty)] {
    return ssh_channel_request_pty_size(state->channel, pty.terminal_type.c_str(), static_cast<int>(pty.columns),
                                        static_cast<int>(pty.rows));
  };
  return request(std::move(send), std::move(label));
}

asio::awaitable<AppResult<void>> SshChannel::request_shell(std::string label) {
  auto* state = state_;
  std::function<int()> send = [state] { return ssh_channel_request_shell(state->channel); };
  return request(std::move(send), std::move(label));
}

asio::awaitable<AppResult<void>> SshChannel::request_exec(std::string command, std::string label) {
  auto* state = state_;
  std::function<int()> send = [state, command = std::move(command)] {
    return ssh_channel_request_exec(state->channel, command.c_str());
  };
  return request(std::move(send), std::move(label));
}

asio::awaitable<AppResult<void>> SshChannel::request_subsystem(std::string name, std::string label) {
  auto* state = state_;
  std::function<int()> send = [state, name = std::move(name)] {
    return ssh_channel_request_subsystem(state->channel, name.c_str());
  };
  return request(std::move(send), std::move(label));
}

asio::awaitable<AppResult<void>> SshChannel::change_window(std::uint32_t columns, std::uint32_t rows) {
  auto* state = state_;
  // libssh takes int; the wire value is the same 32 bits.
  std::function<int()> send = [state, columns, rows] {
    return ssh_channel_change_pty_size(state->channel, static_cast<int>(columns), static_cast<int>(rows));
  };
  return SshConnection::on_strand(connection_, connection_->channel_send(state, std::move(send)));
}

asio::awaitable<AppResult<void>> SshChannel::write(std::string data) {
  return SshConnection::on_strand(connection_, connection_->channel_write(state_, std::move(data)));
}

asio::awaitable<AppResult<void>> SshChannel::send_eof() {
  auto* state = state_;
  std::function<int()> send = [state] { return ssh_channel_send_eof(state->channel); };
  return SshConnection::on_strand(connection_, connection_->channel_send(state, std::move(send)));
}

asio::awaitable<ChannelMessage> SshChannel::read() {
  std::optional<ChannelMessage> message = co_await read_until(kNoDeadline);
  co_return std::move(*message);
}

asio::awaitable<std::optional<ChannelMessage>> SshChannel::read_until(SteadyClock::time_point deadline) {
  return SshConnection::on_strand(connection_, connection_->channel_read(state_, deadline));
}

asio::awaitable<std::vector<ChannelMessage>> SshChannel::read_ready() {
  return SshConnection::on_strand(connection_, connection_->channel_read_ready(state_));
}

asio::awaitable<void> SshChannel::close() { return SshConnection::on_strand(connection_, connection_->channel_close(state_)); }

asio::awaitable<void> SshChannel::widen_receive_window(std::uint32_t bytes) {
  return SshConnection::on_strand(connection_, connection_->channel_widen_window(state_, bytes));
}

asio::awaitable<AppResult<void>> SshChannel::await_open(std::chrono::milliseconds limit) {
  return SshConnection::on_strand(connection_, connection_->channel_await_open(state_, SteadyClock::now() + limit));
}

}  // namespace velkanter::ssh
