#include "sessions/ssh_connection.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <libssh/server.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/runtime.hpp"
#include "sessions/host_key_check.hpp"

namespace velkanter::sessions {

namespace {

constexpr auto kNoDeadline = SteadyClock::time_point::max();
// Unread data a channel keeps before it stops taking more from libssh; what
// libssh then holds counts against the window the server may still fill.
constexpr std::size_t kInboundLimit = 1024 * 1024;
// Rounds of reading one wake may take before it yields the strand; the rest
// is taken by a pump posted behind the waiting work.
constexpr int kDispatchRounds = 64;
// The words for a global request the server refused.
constexpr const char* kRequestRejected = "The request was rejected by the other party";
// libssh's default list plus SHA-1 "ssh-rsa", so that an RSA key can still
// sign for a server that names no SHA-2 algorithm.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// The operating system's errors read as everywhere else in the program.
std::string socket_error_text(const asio::error_code& error) {
  if (error.category() == asio::error::get_system_category() || error.category() == std::system_category()) {
    return os_error_text(std::error_code(error.value(), std::system_category()));
  }
  return error.message();
}

}  // namespace

HandedSocket HandedSocket::of(int fd) {
  HandedSocket socket;
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return socket;
  socket.fd_ = fd;
  socket.device_ = status.st_dev;
  socket.inode_ = status.st_ino;
  return socket;
}

void HandedSocket::close_if_left_open() const {
  if (fd_ < 0) return;
  const HandedSocket now = of(fd_);
  if (now.fd_ == fd_ && now.device_ == device_ && now.inode_ == inode_) ::close(fd_);
}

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

namespace {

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
// Running on the strand

// A caller whose own executor is the strand (a relay) runs the work in
// place: a spawn there and back would cost two trips through the strand's
// queue, each of which may wake another worker thread, for every read and
// write. The work's own waits then resume on the strand too, as they
// resume on the caller's executor.
bool SshConnection::owns_executor(const asio::any_io_executor& executor) const {
  return executor == asio::any_io_executor(strand_);
}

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

asio::awaitable<void> SshConnection::on_strand(std::shared_ptr<SshConnection> self, asio::awaitable<void> body) {
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (self->owns_executor(caller)) {
    co_await std::move(body);
    co_return;
  }
  asio::any_io_executor strand = self->strand_;
  auto moved = run_on(std::move(strand), std::move(body));
  co_await std::move(moved);
}

SshConnection::SshConnection(asio::strand<asio::any_io_executor> strand, ConnectionSettings settings)
    : strand_(std::move(strand)),
      settings_(std::move(settings)),
      socket_wait_(strand_),
      keepalive_timer_(strand_),
      inactivity_timer_(strand_) {}

SshConnection::~SshConnection() {
  asio::error_code ignored;
  socket_wait_.close(ignored);
  for (auto& state : channels_) {
    if (state->channel) ssh_remove_channel_callbacks(state->channel, &state->callbacks);
  }
  if (event_) {
    if (session_) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  if (session_) {
    ssh_set_message_callback(session_, nullptr, nullptr);
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
  }
  handed_socket_.close_if_left_open();
}

bool SshConnection::is_open() const { return open_.load(); }

SshFailure SshConnection::library_failure() const {
  if (ended() || !session_) return SshFailure::ended();
  return SshFailure::library(ssh_get_error(session_));
}

// ---------------------------------------------------------------------------
// Connecting

asio::awaitable<ConnectResult> SshConnection::connect(asio::any_io_executor executor, ConnectTarget target,
                                                      ConnectionSettings settings, HostKeyCheck check,
                                                      std::chrono::milliseconds time_limit) {
  const auto deadline = SteadyClock::now() + time_limit;
  std::shared_ptr<SshConnection> connection(
      new SshConnection(asio::make_strand(executor), std::move(settings)));
  return on_strand(connection, connection->establish(std::move(target), std::move(check), deadline));
}

asio::awaitable<ConnectResult> SshConnection::establish(ConnectTarget target, HostKeyCheck check,
                                                        SteadyClock::time_point deadline) {
  auto socket_fd = co_await connect_socket(target, deadline);
  if (!socket_fd) {
    end_connection();
    co_return unexpected(std::move(socket_fd).error());
  }
  if (auto created = create_session(target, *socket_fd); !created) {
    end_connection();
    co_return unexpected(ConnectFailure{ConnectFailureKind::Failed, std::move(created).error()});
  }
  if (auto shaken = co_await handshake(deadline); !shaken) {
    end_connection();
    co_return unexpected(std::move(shaken).error());
  }
  if (auto trusted = check_host_key(check); !trusted) {
    end_connection();
    co_return unexpected(ConnectFailure{ConnectFailureKind::Failed, std::move(trusted).error()});
  }
  if (auto opened = start_open_state(); !opened) {
    end_connection();
    co_return unexpected(ConnectFailure{ConnectFailureKind::Failed, std::move(opened).error()});
  }
  co_return shared_from_this();
}

asio::awaitable<Result<int, ConnectFailure>> SshConnection::connect_socket(const ConnectTarget& target,
                                                                           SteadyClock::time_point deadline) {
  // The attempt runs on its own, so that a name lookup or a connect that
  // outlives the time limit does not hold this call: it is abandoned and
  // finishes in the background.
  struct Attempt {
    explicit Attempt(const asio::any_io_executor& executor) : resolver(executor), socket(executor) {}
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    std::optional<asio::error_code> outcome;
  };
  auto attempt = std::make_shared<Attempt>(asio::any_io_executor(strand_));
  auto self = shared_from_this();
  asio::co_spawn(
      strand_,
      [attempt, self, host = target.host, service = std::to_string(target.port)]() -> asio::awaitable<void> {
        asio::error_code error;
        auto endpoints = co_await attempt->resolver.async_resolve(
            host, service, asio::redirect_error(asio::use_awaitable, error));
        if (!error) {
          co_await asio::async_connect(attempt->socket, endpoints,
                                       asio::redirect_error(asio::use_awaitable, error));
        }
        attempt->outcome = error;
        self->wake_all();
      },
      asio::detached);

  while (!attempt->outcome) {
    if (!co_await wait_progress(deadline) && !attempt->outcome) {
      attempt->resolver.cancel();
      asio::error_code ignored;
      attempt->socket.close(ignored);
      co_return unexpected(ConnectFailure{ConnectFailureKind::TimedOut, AppError::ssh("")});
    }
  }
  if (*attempt->outcome) {
    co_return unexpected(ConnectFailure{ConnectFailureKind::Failed,
                                        map_ssh_error(SshFailure::library(socket_error_text(*attempt->outcome)))});
  }
  asio::error_code error;
  attempt->socket.set_option(asio::ip::tcp::no_delay(settings_.tcp_no_delay), error);
  const int socket_fd = attempt->socket.release(error);
  if (error) {
    co_return unexpected(ConnectFailure{ConnectFailureKind::Failed,
                                        map_ssh_error(SshFailure::library(socket_error_text(error)))});
  }
  co_return socket_fd;
}

AppResult<void> SshConnection::create_session(const ConnectTarget& target, int socket_fd) {
  const int wait_fd = ::dup(socket_fd);
  if (wait_fd < 0) {
    const auto error = last_os_error();
    ::close(socket_fd);
    return fail(map_ssh_error(SshFailure::library(os_error_text(error))));
  }
  asio::error_code error;
  socket_wait_.assign(wait_fd, error);
  if (error) {
    ::close(wait_fd);
    ::close(socket_fd);
    return fail(map_ssh_error(SshFailure::library(socket_error_text(error))));
  }
  session_ = ssh_new();
  if (!session_) {
    ::close(socket_fd);
    return fail(map_ssh_error(SshFailure::library("ssh_new failed")));
  }
  const int no = 0;
  const int no_log = SSH_LOG_NOLOG;
  // Nothing of the user's or the system's SSH configuration applies, and
  // libssh's own known_hosts handling never runs: trust is decided here.
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &no_log);
  ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session_, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes);
  const bool configured =
      (target.username.empty() || ssh_options_set(session_, SSH_OPTIONS_USER, target.username.c_str()) == SSH_OK) &&
      (target.host_key_algorithms.empty() ||
       ssh_options_set(session_, SSH_OPTIONS_HOSTKEYS, target.host_key_algorithms.c_str()) == SSH_OK);
  if (!configured) {
    ::close(socket_fd);
    return fail(map_ssh_error(library_failure()));
  }
  // From here the session holds the socket; the destructor closes it.
  ssh_options_set(session_, SSH_OPTIONS_FD, &socket_fd);
  handed_socket_ = HandedSocket::of(socket_fd);
  ssh_set_blocking(session_, 0);
  return {};
}

asio::awaitable<Result<void, ConnectFailure>> SshConnection::handshake(SteadyClock::time_point deadline) {
  arm_read();
  for (;;) {
    const int rc = ssh_connect(session_);
    update_write_wait();
    if (rc == SSH_OK) co_return Result<void, ConnectFailure>{};
    if (rc == SSH_ERROR) {
      co_return unexpected(ConnectFailure{ConnectFailureKind::Failed,
                                          map_ssh_error(SshFailure::library(ssh_get_error(session_)))});
    }
    if (!co_await wait_progress(deadline)) {
      co_return unexpected(ConnectFailure{ConnectFailureKind::TimedOut, AppError::ssh("")});
    }
  }
}

AppResult<void> SshConnection::check_host_key(const HostKeyCheck& check) {
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(session_, &raw_key) != SSH_OK || !raw_key) {
    return fail(map_ssh_error(SshFailure::library(ssh_get_error(session_))));
  }
  const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw_key, &ssh_key_free);
  if (auto text = server_key_text(key.get())) server_host_key_ = std::move(*text);
  if (!check) return {};
  return check(key.get());
}

AppResult<void> SshConnection::start_open_state() {
  event_ = ssh_event_new();
  if (!event_ || ssh_event_add_session(event_, session_) != SSH_OK) {
    return fail(map_ssh_error(SshFailure::library("ssh_event_add_session failed")));
  }
  ssh_set_message_callback(session_, &SshConnection::on_server_message, this);
  state_ = State::Open;
  open_ = true;
  last_inbound_ = SteadyClock::now();
  schedule_keepalive();
  schedule_inactivity_check();
  // Whatever arrived together with the end of the key exchange.
  pump();
  return {};
}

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

// ---------------------------------------------------------------------------
// Keepalive and idle limit

void SshConnection::schedule_keepalive() {
  if (settings_.keepalive_interval.count() <= 0 || ended()) return;
  keepalive_timer_.expires_after(settings_.keepalive_interval);
  keepalive_timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](const asio::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) self->on_keepalive_tick();
  }));
}

void SshConnection::on_keepalive_tick() {
  if (ended()) return;
  if (heard_since_tick_) keepalive_missed_ = 0;
  heard_since_tick_ = false;
  if (keepalive_missed_ >= settings_.keepalive_max_unanswered) {
    end_connection();
    return;
  }
  ++keepalive_missed_;
  if (!keepalive_in_flight_) {
    keepalive_in_flight_ = true;
    asio::co_spawn(strand_, keepalive_exchange(), asio::detached);
  }
  schedule_keepalive();
}

asio::awaitable<void> SshConnection::keepalive_exchange() {
  auto self = shared_from_this();
  auto answered = co_await keepalive_request();
  keepalive_in_flight_ = false;
  if (answered) keepalive_missed_ = 0;
}

void SshConnection::schedule_inactivity_check() {
  if (settings_.inactivity_timeout.count() <= 0 || ended()) return;
  inactivity_timer_.expires_at(last_inbound_ + settings_.inactivity_timeout);
  inactivity_timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](const asio::error_code& error) {
    if (error) return;
    auto self = weak.lock();
    if (!self || self->ended()) return;
    if (SteadyClock::now() >= self->last_inbound_ + self->settings_.inactivity_timeout) {
      self->end_connection();
    } else {
      self->schedule_inactivity_check();
    }
  }));
}

// ---------------------------------------------------------------------------
// Requests of the connection

asio::awaitable<AppResult<AuthOutcome>> SshConnection::run_authentication(std::function<int()> attempt) {
  for (;;) {
    if (ended()) co_return fail(map_ssh_error(SshFailure::ended()));
    const int rc = attempt();
    const bool progressed = settle();
    switch (rc) {
      case SSH_AUTH_SUCCESS: co_return AuthOutcome::Success;
      case SSH_AUTH_DENIED: co_return AuthOutcome::Denied;
      case SSH_AUTH_PARTIAL: co_return AuthOutcome::Partial;
      case SSH_AUTH_AGAIN: break;
      default: co_return fail(map_ssh_error(library_failure()));
    }
    if (!progressed) co_await wait_progress(kNoDeadline);
  }
}

// The public operations are plain functions: their arguments move into the
// coroutine that runs on the strand before the caller's expression ends, so
// that temporaries in a caller's co_await never reach a coroutine frame
// (g++ 12 destroys those twice).

asio::awaitable<AppResult<AuthOutcome>> SshConnection::authenticate_password(std::string username,
                                                                            std::string password) {
  std::function<int()> attempt = [this, username = std::move(username), password = std::move(password)] {
    return ssh_userauth_password(session_, username.c_str(), password.c_str());
  };
  return on_strand(shared_from_this(), run_authentication(std::move(attempt)));
}

asio::awaitable<AppResult<AuthOutcome>> SshConnection::authenticate_publickey(std::string username,
                                                                             ssh_key private_key) {
  std::function<int()> attempt = [this, username = std::move(username), private_key] {
    return ssh_userauth_publickey(session_, username.c_str(), private_key);
  };
  return on_strand(shared_from_this(), run_authentication(std::move(attempt)));
}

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

asio::awaitable<Result<int, SshFailure>> SshConnection::global_request(std::function<int()> start,
                                                                       std::function<int()> poll) {
  const std::uint64_t ticket = next_global_ticket_++;
  global_queue_.push_back(ticket);
  // Leaves the queue however this ends, and lets the next request go.
  struct Turn {
    SshConnection& connection;
    std::uint64_t ticket;
    ~Turn() {
      auto& queue = connection.global_queue_;
      queue.erase(std::remove(queue.begin(), queue.end(), ticket), queue.end());
      connection.wake_waiters(true);
    }
  } turn{*this, ticket};

  while (global_queue_.front() != ticket) {
    if (ended()) co_return unexpected(SshFailure::ended());
    co_await wait_progress(kNoDeadline);
  }
  if (ended()) co_return unexpected(SshFailure::ended());
  int rc = start();
  bool progressed = settle();
  while (rc == SSH_AGAIN) {
    if (ended()) co_return unexpected(SshFailure::ended());
    // The reply may be among what settle just read; nothing would wake us.
    if (!progressed) co_await wait_progress(kNoDeadline);
    if (ended()) co_return unexpected(SshFailure::ended());
    rc = poll();
    progressed = settle();
  }
  if (ended() || !ssh_is_connected(session_)) co_return unexpected(SshFailure::ended());
  co_return rc;
}

asio::awaitable<AppResult<std::uint16_t>> SshConnection::tcpip_forward_exchange(std::string address,
                                                                                std::uint16_t port) {
  int bound_port = 0;
  auto call = [this, &address, port, &bound_port] {
    return ssh_channel_listen_forward(session_, address.c_str(), port, &bound_port);
  };
  std::function<int()> start = call;
  std::function<int()> poll = call;
  auto rc = co_await global_request(std::move(start), std::move(poll));
  if (!rc) co_return fail(map_ssh_error(rc.error()));
  // With the connection still up, a failure is the server's refusal; the
  // library words it after its own request.
  if (*rc != SSH_OK) co_return fail(map_ssh_error(SshFailure::library(kRequestRejected)));
  co_return static_cast<std::uint16_t>(port == 0 ? bound_port : port);
}

asio::awaitable<AppResult<std::uint16_t>> SshConnection::request_tcpip_forward(std::string address,
                                                                               std::uint16_t port) {
  return on_strand(shared_from_this(), tcpip_forward_exchange(std::move(address), port));
}

asio::awaitable<AppResult<void>> SshConnection::cancel_forward_exchange(std::string address, std::uint16_t port) {
  auto call = [this, &address, port] { return ssh_channel_cancel_forward(session_, address.c_str(), port); };
  std::function<int()> start = call;
  std::function<int()> poll = call;
  auto rc = co_await global_request(std::move(start), std::move(poll));
  if (!rc) co_return fail(map_ssh_error(rc.error()));
  if (*rc != SSH_OK) co_return fail(map_ssh_error(library_failure()));
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<void>> SshConnection::cancel_tcpip_forward(std::string address, std::uint16_t port) {
  return on_strand(shared_from_this(), cancel_forward_exchange(std::move(address), port));
}

asio::awaitable<AppResult<void>> SshConnection::keepalive_request() {
  // libssh keeps the keepalive pending after sending it and answers nothing;
  // asking for the pending global reply collects its answer.
  std::function<int()> start = [this] {
    ssh_send_keepalive(session_);
    return SSH_AGAIN;
  };
  std::function<int()> poll = [this] { return ssh_channel_cancel_forward(session_, nullptr, 0); };
  auto rc = co_await global_request(std::move(start), std::move(poll));
  if (!rc) co_return fail(map_ssh_error(rc.error()));
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<void>> SshConnection::send_keepalive() { return on_strand(shared_from_this(), keepalive_request()); }

asio::awaitable<void> SshConnection::disconnect_now(std::string description) {
  if (ended() || !session_) co_return;
  detach_all_channels();
  if (event_) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  ssh_session_set_disconnect_message(session_, description.c_str());
  ssh_disconnect(session_);
  end_connection();
}

asio::awaitable<void> SshConnection::disconnect(std::string description) {
  return on_strand(shared_from_this(), disconnect_now(std::move(description)));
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

}  // namespace velkanter::sessions
