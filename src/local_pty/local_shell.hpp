#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkanter {

enum class LocalShell { PowerShell, Cmd, Wsl };

// Exact, case-sensitive: "power_shell", "cmd", "wsl".
std::optional<LocalShell> parse_local_shell(std::string_view text);
std::string_view local_shell_name(LocalShell shell);

}  // namespace velkanter
