#pragma once

#include <string>

#include "core/app_error.hpp"
#include "local_pty/local_shell.hpp"

namespace velkanter::local_pty {

// Serves one elevated local terminal to the main process over its sockets.
AppResult<void> run_pty_bridge(const std::string& pipe_id, LocalShell shell);

}  // namespace velkanter::local_pty
