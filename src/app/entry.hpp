#pragma once
// The process entry's argument scan and role choice.

#include <string>
#include <vector>

#include "local_pty/local_shell.hpp"

namespace velkanter::app {

struct EntryChoice {
  enum class Role { Application, Bridge, Malformed };
  Role role = Role::Application;
  std::string pipe_id;
  local_pty::LocalShell shell = local_pty::LocalShell::Cmd;
};

// `arguments` excludes the program path.
EntryChoice scan_arguments(const std::vector<std::string>& arguments);

// Runs the chosen role and answers the process exit code.
int run_entry(int argc, char** argv);

}  // namespace velkanter::app
