#pragma once

namespace velkanter::app {

// The application role: start-up, then the desktop shell's event loop.
// Answers the process exit code.
int run_application();

}  // namespace velkanter::app
