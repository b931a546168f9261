#pragma once
// The shell's script interface, window.__velkanter, put into the main view's
// top frame before any page script runs. Its text is
// web/src/bridge/injected-interface.js, embedded when the program is built
// (web/src/bridge/README.md describes the interface for the page). Everything it offers travels as a command call: the
// page's own commands by name, the shell's operations as
// "plugin:<set>|<command>", for example "plugin:window|minimize".

#include <string>
#include <string_view>

namespace velkanter::app {

inline constexpr std::string_view kShellMessageHandler = "velkanterShell";
inline constexpr std::string_view kDragDropEvent = "drag-drop";

// The script file's text; with `test_hooks` its flag tells the page that a
// test may replace commands.
std::string shell_script(bool test_hooks);

}  // namespace velkanter::app
