#pragma once
// The page's commands on SSH terminal sessions. Ids that name a local
// terminal are handed to the local terminals first; only the others are
// looked up among the SSH sessions.

#include "core/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "core/command_arguments.hpp"
#include "core/command_call.hpp"
#include "core/host_key_info.hpp"
#include "core/json.hpp"

namespace velkanter::app {

class AppState;

inline constexpr std::string_view kDisconnectDescription = "用户关闭会话";

// The connect time limit before clamping: the argument, else the profile's
// metadata, else the setting. An unreadable workbench.json counts as the
// defaults.
std::uint64_t choose_connect_timeout(AppState& state, const std::string& profile_id,
                                     std::optional<std::uint64_t> argument);

json::Json host_key_info_to_json(const HostKeyInfo& info);

namespace commands {

// With `remember` the key is trusted (and written) before anything goes on
// the network, and stays trusted whatever follows. A typed password is used
// (and with `savePassword` saved once the session is up); otherwise the
// saved one.
asio::awaitable<AppResult<std::string>> connect(AppState& state, AppHandle& handle, std::string profile_id,
                                                std::string host_key, bool remember,
                                                std::optional<std::string> password, bool save_password);
// The trusted key comes from known_hosts ("首次连接需要确认服务器身份" when
// there is none), the password from the credential store.
asio::awaitable<AppResult<std::string>> connect_saved(AppState& state, AppHandle& handle, std::string profile_id,
                                                      std::optional<std::uint64_t> timeout_secs);
asio::awaitable<AppResult<HostKeyInfo>> discover_host_key(AppState& state, std::string profile_id);

// Input and resize of one session take turns on its shell channel in the
// order of these calls: the turn is taken during the call itself, the send
// happens in the returned work. An input waiting for window space holds
// back what follows it.
asio::awaitable<AppResult<void>> terminal_input(AppState& state, std::string session_id, std::string data);
asio::awaitable<AppResult<void>> terminal_resize(AppState& state, std::string session_id, std::uint32_t columns,
                                                 std::uint32_t rows);

// Their rows: the arguments are read and the turn is taken on the
// dispatching thread, in the order the page sent the calls, before the task
// runs on whichever worker.
using TerminalInputArguments = ArgumentList<arg::Text<"sessionId">, arg::Text<"data">>;
using TerminalResizeArguments =
    ArgumentList<arg::Text<"sessionId">, arg::U32<"columns">, arg::U32<"rows">>;
asio::awaitable<void> terminal_input_task(CommandCall call, AppHandle& handle, AppState& state);
asio::awaitable<void> terminal_resize_task(CommandCall call, AppHandle& handle, AppState& state);

// Stops the session's forwards, removes it, sends the disconnect message,
// closes its secondary connection and publishes "closed".
asio::awaitable<AppResult<void>> disconnect(AppState& state, std::string session_id);

}  // namespace commands
}  // namespace velkanter::app
