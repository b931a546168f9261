#include "app/entry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"
#include "local_pty/bridge_entry.hpp"

namespace velkanter::app {
namespace {

bool is_pipe_id(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The bridge's threads may still be running when it returns, so the process
// ends here instead of unwinding through main and the static destructors.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

EntryChoice scan_arguments(const std::vector<std::string>& arguments) {
  const auto switch_at = std::find(arguments.begin(), arguments.end(), "--pty-bridge");
  if (switch_at == arguments.end()) return {};
  EntryChoice choice;
  choice.role = EntryChoice::Role::Malformed;
  const auto remaining = arguments.end() - switch_at - 1;
  if (remaining < 2) return choice;
  const std::string& pipe_id = *(switch_at + 1);
  const auto shell = local_pty::parse_local_shell(*(switch_at + 2));
  if (!is_pipe_id(pipe_id) || !shell) return choice;
  choice.role = EntryChoice::Role::Bridge;
  choice.pipe_id = pipe_id;
  choice.shell = *shell;
  return choice;
}

int run_entry(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const EntryChoice choice = scan_arguments(arguments);
  switch (choice.role) {
    case EntryChoice::Role::Application: return run_application();
    case EntryChoice::Role::Malformed: return 2;
    case EntryChoice::Role::Bridge: end_process(local_pty::run_pty_bridge(choice.pipe_id, choice.shell) ? 0 : 1);
  }
  return 1;
}

}  // namespace velkanter::app
