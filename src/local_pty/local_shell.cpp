#include "local_pty/local_shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/pty.hpp"

namespace velkanter::local_pty {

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

bool probe_pwsh() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] { available = platform::program_starts("pwsh", {"--version"}); });
  return available;
}

std::string user_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_shell && *found->pw_shell) {
    return found->pw_shell;
  }
  return "/bin/sh";
}

ShellCommand shell_command(LocalShell shell) {
  switch (shell) {
    case LocalShell::PowerShell:
      if (probe_pwsh()) return {"pwsh", {"-NoLogo"}};
      return {user_shell(), {}};
    case LocalShell::Cmd: return {"/bin/sh", {}};
    case LocalShell::Wsl: return {user_shell(), {"-l"}};
  }
  return {"/bin/sh", {}};
}

}  // namespace velkanter::local_pty
