/*
 * Moves the start-up parts into the shared state and, on destruction, empties forwards, then
 * sessions, then local terminals, while the runtime member still exists.
 */
#include "app/app_state.hpp"

namespace velkanter::app {

AppState::AppState(AppStateParts parts, unsigned runtime_workers)
    : connections_path(std::move(parts.connections_path)),
      workbench_path(std::move(parts.workbench_path)),
      host_keys(std::move(parts.host_keys)),
      runtime(runtime_workers) {
  if (parts.instance_guard) {
    instance_guard.with([&](auto& slot) { slot = std::move(parts.instance_guard); });
  }
}

AppState::~AppState() {
  forwards.clear();
  sessions.clear();
  local_terminals.clear();
}

}  // namespace velkanter::app
