#pragma once
// One SSH connection to a server and the channels on it.
//
// Each connection has exactly one owner: a strand of the shared runtime, the
// only place that calls libssh for this session and its channels. libssh runs
// non-blocking on a socket that asio resolved and connected. A wait on the
// socket stays armed (and a write wait while libssh holds unsent output);
// every wake lets libssh read and dispatch what arrived, which fires the
// channel callbacks, and then lets the waiting operations try again.
//
// Other code reaches the connection only through the awaitable operations
// below. Each runs on the strand, so one at a time touches libssh: taking a
// turn on the strand is the connection lock, and no thread ever blocks on it.
// Every time limit is a timer of ours; libssh itself only answers "not yet".

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "core/asio.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "ssh/ssh_errors.hpp"

namespace velkanter::ssh {

using SteadyClock = std::chrono::steady_clock;

class SshChannel;

// What the server reports when it opens a "forwarded-tcpip" channel.
struct ForwardedTcpipOpen {
  std::string connected_address;
  std::uint32_t connected_port = 0;
  std::string originator_address;
  std::uint32_t originator_port = 0;
};

// Receives every forwarded-tcpip channel the server opens, already accepted;
// called on the connection's strand, outside any libssh call. Dropping the
// channel closes it.
using ForwardedTcpipHandler =
    std::function<void(std::shared_ptr<SshChannel> channel, ForwardedTcpipOpen open)>;

struct ConnectionSettings {
  // Zero sends no keepalives. Otherwise a keepalive goes out through the
  // global-request queue each interval, and the connection is given up after
  // `keepalive_max_unanswered` intervals in a row without a word from the
  // server.
  std::chrono::milliseconds keepalive_interval{0};
  unsigned keepalive_max_unanswered = 3;
  // Zero keeps an idle connection forever; otherwise the connection ends after
  // this long without anything arriving from the server.
  std::chrono::milliseconds inactivity_timeout{0};
  bool tcp_no_delay = true;
  // How long a channel request sent with want-reply waits for its answer.
  std::chrono::milliseconds channel_reply_time_limit{8000};
  // Without a handler, server-opened channels are refused.
  ForwardedTcpipHandler forwarded_tcpip;
  // Asked before a server-opened channel is accepted; a channel it turns
  // down is refused with an open failure and never reaches the handler.
  std::function<bool(const ForwardedTcpipOpen&)> accepts_forwarded_tcpip;
};

struct ConnectTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  // Host-key algorithms offered in the key exchange, comma-separated; empty
  // keeps libssh's own list.
  std::string host_key_algorithms;
};

// Runs once, after the key exchange and before anything else is sent; an
// error refuses the server and ends the attempt with that error.
using HostKeyCheck = std::function<AppResult<void>(ssh_key server_key)>;

enum class ConnectFailureKind {
  TimedOut,  // the time limit passed before the transport was set up
  Failed,    // resolution, TCP, version or key exchange, or the host-key check
};

struct ConnectFailure {
  ConnectFailureKind kind;
  // For Failed: the host-key check's own error, or the mapped library error.
  AppError error;
};

class SshConnection;
using ConnectResult = Result<std::shared_ptr<SshConnection>, ConnectFailure>;

// One item read from a channel, in the order the server sent them.
struct ChannelMessage {
  enum class Kind {
    Data,          // `data` holds the bytes
    ExtendedData,  // `data` holds the bytes (standard error and the like)
    Eof,
    Close,
    ExitStatus,    // `exit_status`
    ExitSignal,    // `data` holds the signal name
    Ended,         // nothing more can come: the connection is gone
  };
  Kind kind = Kind::Ended;
  std::string data;
  int exit_status = 0;
};

enum class AuthOutcome {
  Success,
  Denied,
  Partial,  // accepted, but the server wants another method as well
};

struct PtyRequest {
  std::string terminal_type;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
 public:
  // Resolves, connects by TCP and sets up the SSH transport under the time
  // limit, then runs the host-key check. The connection is not authenticated.
  static asio::awaitable<ConnectResult> connect(asio::any_io_executor executor, ConnectTarget target,
                                                ConnectionSettings settings, HostKeyCheck check,
                                                std::chrono::milliseconds time_limit);

  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;
  // Sends the disconnect message if the connection is still up and frees
  // every channel and the session.
  ~SshConnection();

  // One user-authentication request each, for `username` exactly as given;
  // no time limit (a dead server is noticed by the keepalive). Errors: the
  // mapped library error.
  asio::awaitable<AppResult<AuthOutcome>> authenticate_password(std::string username, std::string password);
  // The key stays owned by the caller and must outlive the call. libssh picks
  // the RSA signature hash from the server's "server-sig-algs" (SHA-512, then
  // SHA-256, else SHA-1 "ssh-rsa").
  asio::awaitable<AppResult<AuthOutcome>> authenticate_publickey(std::string username, ssh_key private_key);

  // New channels; no time limit. Errors: the mapped library error (also when
  // the server refuses to open the channel).
  asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> open_session_channel();
  asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> open_direct_tcpip(
      std::string target_host, std::uint16_t target_port, std::string originator_host,
      std::uint16_t originator_port);
  // Sends the request to open a direct-tcpip channel and answers the channel
  // without waiting for the server; SshChannel::await_open waits for that.
  // A caller holding the connection lock lets it go in between, so that an
  // opening the server is slow to answer holds up no other user.
  asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> send_direct_tcpip_open(
      std::string target_host, std::uint16_t target_port, std::string originator_host,
      std::uint16_t originator_port);

  // Global requests go out one at a time, each reply consumed before the next
  // request is sent. tcpip-forward answers the port the server bound (useful
  // when `port` is 0); a refusal is Ssh "The request was rejected by the
  // other party". A cancel's refusal is the library's error text.
  asio::awaitable<AppResult<std::uint16_t>> request_tcpip_forward(std::string address, std::uint16_t port);
  asio::awaitable<AppResult<void>> cancel_tcpip_forward(std::string address, std::uint16_t port);
  // One keepalive through the same queue; success once the server answered,
  // whatever the answer.
  asio::awaitable<AppResult<void>> send_keepalive();

  // Sends the SSH disconnect message with this description and ends the
  // connection; every later operation fails as on a lost connection.
  asio::awaitable<void> disconnect(std::string description);

  // The server's host key in OpenSSH text form, without a comment.
  const std::string& server_host_key() const { return server_host_key_; }

  // False once the connection was closed or lost; safe from any thread.
  bool is_open() const;

  // The connection's owner. Work that talks to the connection all the time
  // (a relay) runs here too, so that its turns cost no hop between threads.
  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

 // What libssh delivers for one channel; internal to the connection.
  struct ChannelState;

 private:
  friend class SshChannel;
  enum class State { Connecting, Open, Ended };

  SshConnection(asio::strand<asio::any_io_executor> strand, ConnectionSettings settings);

  bool owns_executor(const asio::any_io_executor& executor) const;
  template <class T>
  static asio::awaitable<T> on_strand(std::shared_ptr<SshConnection> self, asio::awaitable<T> body);
  static asio::awaitable<void> on_strand(std::shared_ptr<SshConnection> self, asio::awaitable<void> body);

  asio::awaitable<ConnectResult> establish(ConnectTarget target, HostKeyCheck check,
                                           SteadyClock::time_point deadline);
  asio::awaitable<Result<int, ConnectFailure>> connect_socket(const ConnectTarget& target,
                                                              SteadyClock::time_point deadline);
  AppResult<void> create_session(const ConnectTarget& target, int socket_fd);
  asio::awaitable<Result<void, ConnectFailure>> handshake(SteadyClock::time_point deadline);
  AppResult<void> check_host_key(const HostKeyCheck& check);
  AppResult<void> start_open_state();

  // The pump.
  void arm_read();
  void arm_write();
  void on_socket_ready(bool write_side, const asio::error_code& error);
  void pump();
  bool dispatch_incoming();
  // Answers whether it read anything: what it read may have been the very
  // answer the caller is about to wait for, and no wake follows for it.
  bool settle();
  void update_write_wait();
  void check_transport();
  void end_connection();
  // A waiter for a channel is woken only by what concerns that channel (its
  // messages, its window, its write turns) and by the end of the
  // connection; every other waiter by any progress (`general`).
  struct Waiter;
  void wake_all();
  void wake_waiters(bool general);
  // Suspends until the pump reports progress (true) or the deadline passes
  // (false); with a channel, progress for that channel.
  asio::awaitable<bool> wait_progress(SteadyClock::time_point deadline, ChannelState* channel = nullptr);
  void time_out_waiter(std::uint64_t number);
  bool ended() const { return state_ == State::Ended; }
  SshFailure library_failure() const;

  // Timers of the connection's own time limits.
  void schedule_keepalive();
  void on_keepalive_tick();
  void schedule_inactivity_check();
  asio::awaitable<void> keepalive_exchange();
  asio::awaitable<AppResult<void>> keepalive_request();
  asio::awaitable<AppResult<std::uint16_t>> tcpip_forward_exchange(std::string address, std::uint16_t port);
  asio::awaitable<AppResult<void>> cancel_forward_exchange(std::string address, std::uint16_t port);
  asio::awaitable<void> disconnect_now(std::string description);
  void disconnect_session();

  asio::awaitable<AppResult<AuthOutcome>> run_authentication(std::function<int()> attempt);
  asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> open_channel(std::function<int(ssh_channel)> open);
  asio::awaitable<AppResult<std::shared_ptr<SshChannel>>> send_channel_open(std::function<int(ssh_channel)> open);
  asio::awaitable<AppResult<void>> channel_await_open(ChannelState* state, SteadyClock::time_point deadline);
  static std::function<int(ssh_channel)> direct_tcpip_opening(std::string target_host, std::uint16_t target_port,
                                                              std::string originator_host,
                                                              std::uint16_t originator_port);
  // `start` sends the request, `poll` waits for the pending answer; both
  // answer SSH_OK, SSH_ERROR or SSH_AGAIN.
  asio::awaitable<Result<int, SshFailure>> global_request(std::function<int()> start,
                                                          std::function<int()> poll);

  // Channel operations, on the strand; called through SshChannel.
  ChannelState* register_channel(ssh_channel channel, bool confirmed);
  void release_channel(ChannelState* state);
  void detach_all_channels();
  asio::awaitable<AppResult<void>> channel_request(ChannelState* state, std::function<int()> send,
                                                   std::string label);
  asio::awaitable<AppResult<void>> channel_send(ChannelState* state, std::function<int()> send);
  asio::awaitable<AppResult<void>> channel_write(ChannelState* state, std::string data);
  // None once the deadline has passed with nothing to read.
  asio::awaitable<std::optional<ChannelMessage>> channel_read(ChannelState* state, SteadyClock::time_point deadline);
  asio::awaitable<std::vector<ChannelMessage>> channel_read_ready(ChannelState* state);
  void refill_from_library(ChannelState* state);
  asio::awaitable<void> channel_close(ChannelState* state);
  asio::awaitable<void> channel_widen_window(ChannelState* state, std::uint32_t bytes);
  // Tops up the receive window of channels that asked for a wide one;
  // answers whether it asked the library (which may have read the socket).
  bool grow_wide_windows();

  static int on_server_message(ssh_session session, ssh_message message, void* userdata);

  asio::strand<asio::any_io_executor> strand_;
  ConnectionSettings settings_;
  State state_ = State::Connecting;
  std::atomic<bool> open_{false};
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  std::string server_host_key_;
  // A duplicate of libssh's socket, only for waiting; libssh owns the socket.
  asio::posix::stream_descriptor socket_wait_;
  bool read_armed_ = false;
  bool write_armed_ = false;
  std::vector<Waiter*> waiters_;
  std::uint64_t next_waiter_number_ = 0;
  // Global requests in turn; the front one is on the wire.
  std::deque<std::uint64_t> global_queue_;
  std::uint64_t next_global_ticket_ = 0;
  asio::steady_timer keepalive_timer_;
  bool keepalive_in_flight_ = false;
  unsigned keepalive_missed_ = 0;
  bool heard_since_tick_ = false;
  asio::steady_timer inactivity_timer_;
  SteadyClock::time_point last_inbound_ = SteadyClock::now();
  std::vector<std::unique_ptr<ChannelState>> channels_;
};

// One channel of a connection. Every operation runs on the connection's
// strand; the channel keeps its connection alive. Reading and writing may
// run at the same time from different tasks; writes are sent whole, in the
// order they were asked for.
class SshChannel {
 public:
  SshChannel(std::shared_ptr<SshConnection> connection, SshConnection::ChannelState* state);
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;
  // Closes the channel if it is still open and frees it, on the strand.
  ~SshChannel();

  // Requests sent with want-reply; each waits for the answer up to the
  // connection's reply time limit. Messages that arrive before the answer
  // are discarded. Errors: a failure to send is the mapped library error;
  // after sending, the texts of channel_reply_error with `label`.
  asio::awaitable<AppResult<void>> request_pty(PtyRequest pty, std::string label);
  asio::awaitable<AppResult<void>> request_shell(std::string label);
  asio::awaitable<AppResult<void>> request_exec(std::string command, std::string label);
  asio::awaitable<AppResult<void>> request_subsystem(std::string name, std::string label);

  // "window-change", no reply. Errors: the mapped library error.
  asio::awaitable<AppResult<void>> change_window(std::uint32_t columns, std::uint32_t rows);

  // Sends every byte as channel data, waiting for the server's window as
  // needed. Empty data sends nothing. Errors: the mapped library error.
  asio::awaitable<AppResult<void>> write(std::string data);
  asio::awaitable<AppResult<void>> send_eof();

  // The next message; Ended once nothing more can come. While unread data
  // piles up past a limit, the server's window is left to close.
  asio::awaitable<ChannelMessage> read();
  // Everything that has arrived, in order, at least one message; waits like
  // read() when nothing has. One turn on the strand for many messages.
  asio::awaitable<std::vector<ChannelMessage>> read_ready();
  // The same, or none when the deadline passes first; the message that was
  // not waited for stays for the next read.
  asio::awaitable<std::optional<ChannelMessage>> read_until(SteadyClock::time_point deadline);

  // Sends EOF and close unless already sent; the channel stays readable for
  // what the server still sends. A channel the server never confirmed has no
  // number on the server's side: nothing is sent, and dropping it frees it.
  asio::awaitable<void> close();

  // Lets the server send up to `bytes` ahead of what has been read, in place
  // of the library's own window (about 1.2 MB), which bounds a stream over a
  // long link to that much per round trip. While unread data is held back
  // the window is not topped up, so the bound on memory stays.
  asio::awaitable<void> widen_receive_window(std::uint32_t bytes);

  // For a channel whose opening was sent on its own: waits up to `limit` for
  // the server's answer. Errors: the refusal as the library's text, the
  // mapped error of a lost connection, and Ssh "转发通道打开超时" when the
  // time is up (the opening stays pending; await it again to settle it).
  asio::awaitable<AppResult<void>> await_open(std::chrono::milliseconds limit);

  const std::shared_ptr<SshConnection>& connection() const { return connection_; }

 private:
  friend class SshConnection;
  asio::awaitable<AppResult<void>> request(std::function<int()> send, std::string label);

  std::shared_ptr<SshConnection> connection_;
  SshConnection::ChannelState* state_;
};

}  // namespace velkanter::ssh
