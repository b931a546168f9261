#pragma once
// The page's command that opens a local terminal tab.

#include "core/asio.hpp"

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "local_pty/local_shell.hpp"

namespace velkanter::app {

class AppState;

namespace commands {

// Starts the shell on a thread of its own (an elevated start waits for the
// user's consent), then answers the new session id. The terminal's messages
// reach the page through the session event forwarder, subscribed before the
// terminal can publish anything.
asio::awaitable<AppResult<std::string>> open_local_terminal(AppState& state, AppHandle& handle,
                                                            local_pty::LocalShell kind,
                                                            std::optional<bool> elevated);

}  // namespace commands
}  // namespace velkanter::app
