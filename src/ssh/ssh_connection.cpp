#include "ssh/ssh_connection.hpp"

#include "ssh/ssh_connection_private.hpp"

#include <libssh/server.h>
#include <netinet/in.h>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#include <unistd.h>

#include <utility>

#include "ssh/host_key_check.hpp"

namespace velkanter::ssh {

namespace {

// libssh's default list plus SHA-1 "ssh-rsa", so that an RSA key can still
// sign for a server that names no SHA-2 algorithm.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// libssh's default ciphers with AES-GCM first, for a processor with AES
// instructions: both ends then spend a fraction of what ChaCha20-Poly1305
// costs them (the server's Poly1305 most of all), which on a fast link
// bounds a transfer. Without them the default order stands.
constexpr const char* kHardwareAesCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr";

bool has_hardware_aes() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
  const unsigned long capabilities = ::getauxval(AT_HWCAP);
  return (capabilities & HWCAP_AES) != 0 && (capabilities & HWCAP_PMULL) != 0;
#else
  return false;
#endif
}

bool prefer_hardware_ciphers(ssh_session session) {
  static const bool hardware_aes = has_hardware_aes();
  if (!hardware_aes) return true;
  return ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, kHardwareAesCiphers) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, kHardwareAesCiphers) == SSH_OK;
}

// The operating system's errors read as everywhere else in the program.
std::string socket_error_text(const asio::error_code& error) {
  if (error.category() == asio::error::get_system_category() || error.category() == std::system_category()) {
    return os_error_text(std::error_code(error.value(), std::system_category()));
  }
  return error.message();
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
    if (ssh_is_connected(session_)) disconnect_session();
    ssh_free(session_);
  }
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
  auto attempt_failed = [attempt, self](std::string) {
    attempt->outcome = asio::error::operation_aborted;
    self->wake_all();
  };
  spawn_task(
      strand_, "TCP 连接",
      [](std::shared_ptr<Attempt> attempt, std::shared_ptr<SshConnection> self, std::string host,
         std::string service) -> asio::awaitable<void> {
        asio::error_code error;
        auto endpoints = co_await attempt->resolver.async_resolve(
            host, service, asio::redirect_error(asio::use_awaitable, error));
        if (!error) {
          co_await asio::async_connect(attempt->socket, endpoints,
                                       asio::redirect_error(asio::use_awaitable, error));
        }
        attempt->outcome = error;
        self->wake_all();
      }(attempt, self, target.host, std::to_string(target.port)),
      std::move(attempt_failed));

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
       ssh_options_set(session_, SSH_OPTIONS_HOSTKEYS, target.host_key_algorithms.c_str()) == SSH_OK) &&
      prefer_hardware_ciphers(session_);
  if (!configured) {
    ::close(socket_fd);
    return fail(map_ssh_error(library_failure()));
  }
  // From here the session holds the socket (see disconnect_session).
  ssh_options_set(session_, SSH_OPTIONS_FD, &socket_fd);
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
    // The global requests share one state in libssh: after a failure
    // halfway, the connection can no longer be trusted with them.
    spawn_task(strand_, "保活", keepalive_exchange(),
               [self = shared_from_this()](std::string) { self->end_connection(); });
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
// Authentication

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

// ---------------------------------------------------------------------------
// Ending

asio::awaitable<void> SshConnection::disconnect_now(std::string description) {
  if (ended() || !session_) co_return;
  detach_all_channels();
  if (event_) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  ssh_session_set_disconnect_message(session_, description.c_str());
  disconnect_session();
  end_connection();
}

// libssh closes the socket it was handed when an error of its own ends the
// session, or when the session is freed while still holding it, but its
// disconnect lets go of the socket without closing it. The number it holds
// just before the disconnect is therefore still that open socket, and ours
// to close after: nothing but libssh closes it, and libssh runs for this
// session only here on the strand (or in the destructor, when nothing else
// can).
void SshConnection::disconnect_session() {
  const int held_socket = ssh_get_fd(session_);
  ssh_disconnect(session_);
  if (held_socket >= 0) ::close(held_socket);
}

asio::awaitable<void> SshConnection::disconnect(std::string description) {
  return on_strand(shared_from_this(), disconnect_now(std::move(description)));
}

}  // namespace velkanter::ssh
