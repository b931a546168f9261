#include "app/open_terminal_command.hpp"

#include "app/app_state.hpp"
#include "local_pty/local_terminal_commands.hpp"
#include "sessions/session_events.hpp"

namespace velkanter::app::commands {

asio::awaitable<AppResult<std::string>> open_local_terminal(AppState& state, AppHandle& handle,
                                                            local_pty::LocalShell kind,
                                                            std::optional<bool> elevated) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // temporaries at the wrong time.
  auto start = [registry = state.local_terminals, kind, elevated = elevated.value_or(false),
                sinks = sessions::forwarded_terminal_sinks(state.runtime, handle)]() {
    return local_pty::open_local_terminal(registry, kind, elevated, sinks);
  };
  std::optional<AppResult<std::string>> started;
  try {
    started.emplace(co_await run_blocking(std::move(start)));
  } catch (const std::exception& failure) {
    co_return fail(local_pty::start_task_failure(failure.what()));
  }
  co_return std::move(*started);
}

}  // namespace velkanter::app::commands
