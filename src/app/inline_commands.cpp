#include "app/inline_commands.hpp"

#include <unistd.h>

#include "app/app_state.hpp"

namespace velkanter::app::commands {

namespace {
constexpr std::string_view kConnectedStatus = "connected";
}

void exit_app(AppHandle& handle) { handle.request_exit(0); }

bool is_elevated() { return ::geteuid() == 0; }

void hide_to_tray(AppHandle& handle) {
  if (handle.has_main_window()) handle.hide_main_window();
}

AppResult<std::string> session_status(std::string_view session_id, AppState& state) {
  // Each registry's lock is taken and let go on its own; never both at once.
  if (local_pty::is_local_terminal(state.local_terminals, session_id)) return std::string(kConnectedStatus);
  auto session = get_session(state.sessions, session_id);
  if (!session) return fail(std::move(session).error());
  return std::string(kConnectedStatus);
}

std::vector<transfers::TransferItem> clear_finished_transfers(AppState& state) {
  return state.transfers.clear_finished_transfers();
}

}  // namespace velkanter::app::commands
