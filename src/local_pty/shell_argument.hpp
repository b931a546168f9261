#pragma once
// The shell kind as a command argument: one of the names local_shell_name
// gives, in the enumeration's order.

#include <array>
#include <string_view>

#include "core/command_arguments.hpp"
#include "local_pty/local_shell.hpp"

namespace velkanter::local_pty {

inline constexpr std::array<std::string_view, 3> kLocalShellNames{"power_shell", "cmd", "wsl"};

template <ArgKey Key>
using ShellArgument = arg::Enumeration<Key, LocalShell, kLocalShellNames>;

}  // namespace velkanter::local_pty
