#include "app/session_commands.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/app_state.hpp"
#include "core/command_binding.hpp"
#include "forwarding/forward_commands.hpp"
#include "forwarding/remote_forward_relay.hpp"
#include "local_pty/local_terminal.hpp"
#include "local_pty/local_terminal_commands.hpp"
#include "ssh/host_key_discovery.hpp"
#include "sessions/session_events.hpp"
#include "ssh/ssh_errors.hpp"
#include "sessions/ssh_session.hpp"
#include "sessions/terminal_session.hpp"
#include "store/credentials.hpp"
#include "store/profile_commands.hpp"
#include "store/workbench.hpp"

namespace velkanter::app {

std::uint64_t choose_connect_timeout(AppState& state, const std::string& profile_id,
                                     std::optional<std::uint64_t> argument) {
  const store::WorkbenchState workbench = store::workbench_or_default(store::load_workbench(state.workbench_path));
  if (argument) return *argument;
  const auto meta = workbench.connection_meta.find(profile_id);
  if (meta != workbench.connection_meta.end() && meta->second.connect_timeout_secs) {
    return *meta->second.connect_timeout_secs;
  }
  return workbench.settings.connect_timeout_secs;
}

json::Json host_key_info_to_json(const HostKeyInfo& info) {
  json::Json out = json::Json::object();
  out["code"] = info.code;
  out["algorithm"] = info.algorithm;
  out["fingerprint"] = info.fingerprint;
  out["host_key"] = info.host_key;
  out["changed"] = info.changed;
  out["previous_fingerprint"] = info.previous_fingerprint ? json::Json(*info.previous_fingerprint) : json::Json(nullptr);
  return out;
}

namespace commands {
namespace {

using sessions::OpenedSession;

asio::any_io_executor runtime_executor(AppState& state) { return state.runtime.executor(); }

// Keyring calls wait on the credential worker, behind the profile commands
// asked for before them, never on a runtime worker.
// A key profile's passphrase may be absent: a keyring out of reach then
// counts as none, and its failure is answered only if the key turns out to
// be encrypted.
asio::awaitable<AppResult<store::LoginSecret>> saved_secret(AppState& state,
                                                            const store::ConnectionProfile& profile) {
  auto load = [id = profile.id, optional = profile.auth == store::AuthMethod::PrivateKey] {
    return store::load_login_secret(id, optional);
  };
  return run_in_order(state.credential_worker, std::move(load));
}

AppError login_failure(AppError failure, const std::optional<AppError>& unreachable_keyring) {
  if (unreachable_keyring && failure.kind() == ErrorKind::PassphraseRequired) return *unreachable_keyring;
  return failure;
}

asio::awaitable<AppResult<void>> save_typed_password(AppState& state, std::string profile_id,
                                                     std::string password) {
  auto save = [id = std::move(profile_id), password = std::move(password)] {
    return store::store_secret(id, password);
  };
  return run_in_order(state.credential_worker, std::move(save));
}

// "connected" goes out before the forwarder starts, and the receiver was
// subscribed before the pump started: the page sees exactly one
// "connected" and then every piece of output.
std::string start_session_events(AppState& state, AppHandle& handle, OpenedSession opened) {
  sessions::emit_session_event(handle, sessions::StatusMessage{opened.session_id, sessions::SessionStatus::Connected,
                                                              std::nullopt});
  sessions::start_event_forwarder(state.runtime, handle, std::move(opened.receiver), opened.session_id,
                                  std::move(opened.flow));
  return opened.session_id;
}

asio::awaitable<AppResult<OpenedSession>> open_session(AppState& state, store::ConnectionProfile profile,
                                                       std::optional<std::string> password, std::string host_key,
                                                       std::uint64_t timeout_secs) {
  sessions::ConnectRequest request;
  request.profile = std::move(profile);
  request.password = std::move(password);
  request.host_key = std::move(host_key);
  request.sessions = &state.sessions;
  request.timeout_secs = timeout_secs;
  request.relay_remote_forward = forwarding::remote_forward_channel_task;
  return sessions::open_terminal_session(runtime_executor(state), std::move(request));
}

}  // namespace

asio::awaitable<AppResult<std::string>> connect(AppState& state, AppHandle& handle, std::string profile_id,
                                                std::string host_key, bool remember,
                                                std::optional<std::string> password, bool save_password) {
  auto profile = store::find_profile(state.connections_path, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  const std::uint64_t timeout_secs = choose_connect_timeout(state, profile->id, std::nullopt);
  if (remember) {
    if (auto remembered = remember_host_key(state.host_keys, profile->host, profile->port, host_key); !remembered) {
      co_return fail(std::move(remembered).error());
    }
  }
  const bool typed = password && !password->empty();
  store::LoginSecret chosen;
  if (typed) {
    chosen.secret = password;
  } else {
    auto load = saved_secret(state, *profile);
    auto saved = co_await std::move(load);
    if (!saved) co_return fail(std::move(saved).error());
    chosen = std::move(*saved);
  }
  auto opened = co_await open_session(state, *profile, std::move(chosen.secret), std::move(host_key), timeout_secs);
  if (!opened) co_return fail(login_failure(std::move(opened).error(), chosen.unreachable));
  if (save_password && typed) {
    auto save = save_typed_password(state, profile->id, *password);
    auto stored = co_await std::move(save);
    if (!stored) co_return fail(std::move(stored).error());
  }
  co_return start_session_events(state, handle, std::move(*opened));
}

asio::awaitable<AppResult<std::string>> connect_saved(AppState& state, AppHandle& handle, std::string profile_id,
                                                      std::optional<std::uint64_t> timeout_secs) {
  auto profile = store::find_profile(state.connections_path, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  const std::uint64_t limit = choose_connect_timeout(state, profile->id, timeout_secs);
  auto trusted = lookup_known_host(state.host_keys, profile->host, profile->port);
  if (!trusted) co_return fail(AppError::validation("首次连接需要确认服务器身份"));
  auto load = saved_secret(state, *profile);
  auto saved = co_await std::move(load);
  if (!saved) co_return fail(std::move(saved).error());
  auto opened = co_await open_session(state, *profile, std::move(saved->secret), std::move(*trusted), limit);
  if (!opened) co_return fail(login_failure(std::move(opened).error(), saved->unreachable));
  co_return start_session_events(state, handle, std::move(*opened));
}

asio::awaitable<AppResult<HostKeyInfo>> discover_host_key(AppState& state, std::string profile_id) {
  auto profile = store::find_profile(state.connections_path, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  co_return co_await ssh::discover_host_key(runtime_executor(state), std::move(*profile), state.host_keys);
}

namespace {

asio::awaitable<AppResult<void>> answer_now(AppResult<void> result) { co_return result; }

struct LocalInputTurn {
  // Held so that the turn's lock outlives a disconnect meanwhile.
  std::shared_ptr<local_pty::LocalTerminal> terminal;
  AsyncMutex::Ticket turn;
};

AppResult<LocalInputTurn> reserve_local_input_turn(AppState& state, std::string_view session_id) {
  auto terminal = local_pty::get_local_terminal(state.local_terminals, session_id);
  if (!terminal) return fail(std::move(terminal).error());
  auto turn = (*terminal)->input_turns().reserve(state.runtime.executor());
  return LocalInputTurn{std::move(*terminal), std::move(turn)};
}

asio::awaitable<AppResult<void>> send_local_input(LocalInputTurn turn, std::string data) {
  auto held = co_await turn.turn.acquire();
  co_return local_pty::write_local_input(*turn.terminal, data);
}

asio::awaitable<AppResult<void>> local_resize(AppState& state, std::string session_id, std::uint32_t columns,
                                              std::uint32_t rows) {
  co_return local_pty::local_terminal_resize(state.local_terminals, session_id, columns, rows);
}

struct ShellTurn {
  // Held so that a disconnect meanwhile does not take the channel away.
  std::shared_ptr<sessions::SshSession> session;
  AsyncSlot<std::shared_ptr<ssh::SshChannel>>::Reservation turn;
};

AppResult<ShellTurn> reserve_shell_turn(AppState& state, std::string_view session_id) {
  auto session = get_session(state.sessions, session_id);
  if (!session) return fail(std::move(session).error());
  auto turn = (*session)->shell.reserve(state.runtime.executor());
  return ShellTurn{std::move(*session), std::move(turn)};
}

asio::awaitable<AppResult<void>> send_session_input(ShellTurn turn, std::string data) {
  auto shell = co_await turn.turn.acquire();
  if (!*shell) co_return fail(AppError::session_not_found());
  co_return co_await (*shell)->write(std::move(data));
}

asio::awaitable<AppResult<void>> resize_session_terminal(ShellTurn turn, std::uint32_t columns, std::uint32_t rows) {
  auto shell = co_await turn.turn.acquire();
  if (!*shell) co_return fail(AppError::session_not_found());
  co_return co_await (*shell)->change_window(columns, rows);
}

}  // namespace

asio::awaitable<AppResult<void>> terminal_input(AppState& state, std::string session_id, std::string data) {
  if (local_pty::is_local_terminal(state.local_terminals, session_id)) {
    auto turn = reserve_local_input_turn(state, session_id);
    if (!turn) return answer_now(fail(std::move(turn).error()));
    return send_local_input(std::move(*turn), std::move(data));
  }
  auto turn = reserve_shell_turn(state, session_id);
  if (!turn) return answer_now(fail(std::move(turn).error()));
  return send_session_input(std::move(*turn), std::move(data));
}

asio::awaitable<AppResult<void>> terminal_resize(AppState& state, std::string session_id, std::uint32_t columns,
                                                 std::uint32_t rows) {
  if (local_pty::is_local_terminal(state.local_terminals, session_id)) {
    return local_resize(state, std::move(session_id), columns, rows);
  }
  if (columns == 0 || rows == 0) return answer_now(AppResult<void>{});
  auto turn = reserve_shell_turn(state, session_id);
  if (!turn) return answer_now(fail(std::move(turn).error()));
  return resize_session_terminal(std::move(*turn), columns, rows);
}

namespace {

asio::awaitable<void> answer_when_done(CommandCall call, asio::awaitable<AppResult<void>> work) {
  try {
    answer_outcome(call.answer, co_await std::move(work));
  } catch (...) {
    call.answer.reject(json::Json(describe_exception(std::current_exception())));
  }
}

asio::awaitable<void> answer_rejection(CommandCall call, std::string rejection) {
  call.answer.reject(json::Json(std::move(rejection)));
  co_return;
}

}  // namespace

asio::awaitable<void> terminal_input_task(CommandCall call, AppHandle& handle, AppState& state) {
  const CallContext context{call.name, call.arguments, handle, &state};
  auto values = TerminalInputArguments::read(context);
  if (!values) return answer_rejection(std::move(call), std::move(values).error());
  auto& [session_id, data] = *values;
  auto work = terminal_input(state, std::move(session_id), std::move(data));
  return answer_when_done(std::move(call), std::move(work));
}

asio::awaitable<void> terminal_resize_task(CommandCall call, AppHandle& handle, AppState& state) {
  const CallContext context{call.name, call.arguments, handle, &state};
  auto values = TerminalResizeArguments::read(context);
  if (!values) return answer_rejection(std::move(call), std::move(values).error());
  auto& [session_id, columns, rows] = *values;
  auto work = terminal_resize(state, std::move(session_id), columns, rows);
  return answer_when_done(std::move(call), std::move(work));
}

asio::awaitable<AppResult<void>> disconnect(AppState& state, std::string session_id) {
  if (local_pty::is_local_terminal(state.local_terminals, session_id)) {
    co_return local_pty::local_terminal_disconnect(state.local_terminals, session_id);
  }
  // Before the removal: stopping a remote forward finds the session in the
  // registry to cancel it on the server.
  co_await forwarding::stop_session_forwards(state.forwards, state.sessions, session_id);
  std::shared_ptr<sessions::SshSession> session = state.sessions.remove(session_id);
  if (!session) co_return fail(AppError::session_not_found());
  // A pump held back by a page that stopped taking output must see the
  // connection end.
  session->output_flow->close();
  {
    auto connection = co_await session->connection->lock();
    if (!*connection || !(*connection)->is_open()) {
      co_return fail(ssh::map_ssh_error(ssh::SshFailure::ended()));
    }
    co_await (*connection)->disconnect(std::string(kDisconnectDescription));
  }
  std::shared_ptr<ssh::SshConnection> secondary;
  {
    auto slot = co_await session->secondary_connection.lock();
    secondary = std::move(*slot);
  }
  // Dropping it closes that second connection.
  secondary.reset();
  publish_session_status(session->events, session_id, sessions::SessionStatus::Closed);
  co_return AppResult<void>{};
}

}  // namespace commands
}  // namespace velkanter::app
