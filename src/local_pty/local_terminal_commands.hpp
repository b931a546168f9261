#pragma once
// The bodies of the local-terminal commands. The dispatcher asks
// is_local_terminal first; only ids that name no local terminal go on to the
// SSH sessions, so the input, resize, disconnect and status bodies here are
// for local ids.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "local_pty/elevated_terminal.hpp"
#include "local_pty/local_shell.hpp"
#include "local_pty/local_terminal_registry.hpp"
#include "core/terminal_output_sink.hpp"

namespace velkanter::local_pty {

struct LocalTerminalOptions {
  // Whether this process already has administrator rights (euid 0 by
  // default); an elevated request then opens an ordinary terminal.
  std::function<bool()> already_elevated;
  ElevatedStartOptions elevated;
};

// "local-" and a fresh UUID: 42 characters.
std::string new_local_session_id();

// Starts the terminal, registers it and publishes "connected" on its sink;
// answers the session id. Blocks while the shell starts, and for an
// elevated terminal while the user is asked and the bridge connects: run it
// on a blocking thread, never on the event loop. A failed start registers
// and publishes nothing.
AppResult<std::string> open_local_terminal(LocalTerminalRegistry registry, LocalShell shell,
                                           bool elevated, const TerminalSinkFactory& sinks,
                                           const LocalTerminalOptions& options = {});

// The answer when the start-up task as a whole failed: "启动本地终端任务失败："
// and the runtime's description.
AppError start_task_failure(std::string_view description);

// terminal_input: the UTF-8 bytes of `data`, unchanged.
AppResult<void> local_terminal_input(const LocalTerminalRegistry& registry, std::string_view id,
                                     std::string_view data);
// terminal_resize: 0 columns or rows changes nothing.
AppResult<void> local_terminal_resize(const LocalTerminalRegistry& registry, std::string_view id,
                                      std::uint32_t columns, std::uint32_t rows);
// disconnect: removes and closes the terminal, then publishes "closed"
// without a message; SessionNotFound when nothing was removed.
AppResult<void> local_terminal_disconnect(LocalTerminalRegistry& registry, std::string_view id);
// session_status: "connected" while the id is registered.
AppResult<std::string> local_terminal_status(const LocalTerminalRegistry& registry,
                                             std::string_view id);

}  // namespace velkanter::local_pty
