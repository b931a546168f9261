#include "local_pty/open_terminal_command.hpp"

#include "app/app_state.hpp"
#include "local_pty/local_terminal_commands.hpp"
#include "sessions/session_events.hpp"

namespace velkanter::commands {

asio::awaitable<AppResult<std::string>> open_local_terminal(AppState& state, AppHandle& handle,
                                                            LocalShell kind,
                                                            std::optional<bool> elevated) {
  TerminalSinkFactory sinks = sessions::forwarded_terminal_sinks(state.runtime, handle);
  LocalTerminalRegistry registry = state.local_terminals;
  try {
    co_return co_await run_blocking([registry, kind, elevated = elevated.value_or(false),
                                     sinks = std::move(sinks)]() {
      return velkanter::open_local_terminal(registry, kind, elevated, sinks);
    });
  } catch (const std::exception& failure) {
    co_return fail(start_task_failure(failure.what()));
  }
}

}  // namespace velkanter::commands
