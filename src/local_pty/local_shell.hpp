#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkanter::local_pty {

enum class LocalShell { PowerShell, Cmd, Wsl };

// Exact, case-sensitive: "power_shell", "cmd", "wsl".
std::optional<LocalShell> parse_local_shell(std::string_view text);
std::string_view local_shell_name(LocalShell shell);

// What a shell kind runs here. The program is a name or a path; a name is
// looked up on PATH when the terminal starts.
struct ShellCommand {
  std::string program;
  std::vector<std::string> arguments;  // without the program itself
};

// "power_shell": pwsh -NoLogo when pwsh starts, else the user's shell;
// "cmd": /bin/sh; "wsl": the user's shell as a login shell.
ShellCommand shell_command(LocalShell shell);

// Whether "pwsh --version" could be started. Asked once per process; a
// second caller waits for the first caller's answer.
bool probe_pwsh();

// $SHELL, else the passwd entry's shell, else /bin/sh.
std::string user_shell();

}  // namespace velkanter::local_pty
