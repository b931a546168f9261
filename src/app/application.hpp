#pragma once

namespace velkanter {

// The application role: start-up, then the desktop shell's event loop.
// Answers the process exit code.
int run_application();

}  // namespace velkanter
