#include "local_pty/local_shell.hpp"

namespace velkanter {

std::optional<LocalShell> parse_local_shell(std::string_view text) {
  if (text == "power_shell") return LocalShell::PowerShell;
  if (text == "cmd") return LocalShell::Cmd;
  if (text == "wsl") return LocalShell::Wsl;
  return std::nullopt;
}

std::string_view local_shell_name(LocalShell shell) {
  switch (shell) {
    case LocalShell::PowerShell: return "power_shell";
    case LocalShell::Cmd: return "cmd";
    case LocalShell::Wsl: return "wsl";
  }
  return "cmd";
}

}  // namespace velkanter
