#pragma once
// The commands whose whole body lives in the dispatcher.

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "transfers/transfer_item.hpp"

namespace velkanter::app {

class AppState;

namespace commands {

// Asks the shell to end the application with exit code 0. The answer (null)
// may never reach the page.
void exit_app(AppHandle& handle);

// Whether the process runs with administrator rights: on this platform an
// effective user id of 0. Never fails.
bool is_elevated();

// Hides the main window when it exists; the tray icon brings it back.
void hide_to_tray(AppHandle& handle);

// "connected" for a registered local terminal or SSH session, else
// SessionNotFound. Only the registries are consulted, not the connection.
AppResult<std::string> session_status(std::string_view session_id, AppState& state);

// Drops the finished transfers; answers those that remain, newest first.
std::vector<transfers::TransferItem> clear_finished_transfers(AppState& state);

}  // namespace commands
}  // namespace velkanter::app
