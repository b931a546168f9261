#include "app/application.hpp"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/instance_guard_slot.hpp"
#include "app/shell.hpp"
#include "app/startup.hpp"
#include "single_instance/single_instance.hpp"

namespace velkanter::app {
namespace {

constexpr const char* kAutomationSwitch = "--automation";
constexpr const char* kAutomationPermission = "VELKANTER_ALLOW_AUTOMATION";

// The entry hands the application role no arguments; the automation switch
// is read from the process's own command line.
std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return arguments;
}

bool has_argument(const std::vector<std::string>& arguments, const std::string& wanted) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == wanted) return true;
  }
  return false;
}

// Automation needs both the switch and the environment's permission, so
// that no command line alone can open the page to a remote driver.
bool automation_allowed(const std::vector<std::string>& arguments,
                        const EnvironmentLookup& environment) {
  const auto permission = environment(kAutomationPermission);
  return has_argument(arguments, kAutomationSwitch) && permission && *permission == "1";
}

// WebKit opens its inspector port when these name an address; without
// automation the port stays closed.
void close_inspector_ports() {
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

// The user's runtime directory (private to the user), else the data
// directory. That one is chosen, and the legacy directory copied into it,
// before the guard creates it, so that creating it cannot suppress the copy.
std::filesystem::path instance_directory(const EnvironmentLookup& environment) {
  if (const auto runtime = environment("XDG_RUNTIME_DIR")) {
    const std::filesystem::path directory(*runtime);
    if (directory.is_absolute()) return directory;
  }
  const DataDirectoryChoice choice = choose_data_directory(environment);
  copy_legacy_data(choice);
  // An empty data directory means the current one.
  return choice.data_directory.empty() ? std::filesystem::path(".") : choice.data_directory;
}

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Worker threads may still be running; the process ends here instead of
  // unwinding the state under them.
  std::_Exit(code);
}

// A run under automation belongs to the driver that started it: it ends
// with the driver rather than staying behind, holding the test run's output
// open. `parent` is the parent seen at the start, before the request.
void end_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the request took effect.
  if (getppid() != parent) end_process(0);
}

[[noreturn]] void restart_process(const std::filesystem::path& program) {
  std::fflush(nullptr);
  char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
  execv(program.c_str(), arguments);
  std::_Exit(0);
}

int stop_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kStartupStopExitCode;
}

}  // namespace

int run_application() {
  const pid_t parent = getppid();
  const EnvironmentLookup environment = process_environment();
  std::vector<std::string> arguments = process_arguments();
  const bool automation = automation_allowed(arguments, environment);
  if (automation) end_with_parent(parent);
  if (!automation) close_inspector_ports();

  // 1. One instance: a later start hands over to the first and ends.
  const std::filesystem::path guard_directory = instance_directory(environment);
  single_instance::Acquisition guard = single_instance::acquire_single_instance(guard_directory);
  if (!guard.acquired) {
    single_instance::hand_over_to_primary(guard_directory);
    return 0;
  }
  remember_instance_directory(guard_directory);

  // 2 to 7. Data directory, legacy copy, store checks, language.
  auto stores = run_startup_steps(environment);
  if (!stores) return stop_startup(stores.error().message);

  // 8. The state every command works on.
  auto state = std::make_unique<AppState>(AppStateParts{
      std::move(stores->connections_path), std::move(stores->workbench_path),
      std::move(stores->host_keys), std::move(guard.handle)});

  // 10. The fixed context, on a thread with a large stack.
  auto context = build_app_context_on_own_thread();
  if (!context) return stop_startup(context.error());

  // 9 and 11. The shell with its dialog, process and updater services, the
  // state, the dispatcher, the set-up hook and the close handling.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  char** argv_pointer = argv.data();
  if (!desktop_available(&argc, &argv_pointer)) {
    return stop_startup("无法启动 Velkanter: cannot open a display");
  }
  // Numbers in JSON and in C formatting keep the point as decimal separator.
  std::setlocale(LC_NUMERIC, "C");

  std::unique_ptr<single_instance::PrimaryInstanceListener> listener;
  ShellOptions options;
  options.automation = automation;
  options.language = stores->language;
  options.on_ready = [&listener, &guard_directory](AppHandle& handle) {
    listener = single_instance::PrimaryInstanceListener::start(
        guard_directory, [&handle] { handle.show_main_window(); });
  };
  auto shell = DesktopShell::create(*context, *state, std::move(options));
  if (!shell) return stop_startup("无法启动 Velkanter");

  // 12. The event loop on this thread until the application exits.
  const int code = shell->run();
  const bool restart = shell->restart_requested();
  listener.reset();
  if (restart) {
    release_instance_guard(*state);
    restart_process(shell->restart_program());
  }
  end_process(code);
}

}  // namespace velkanter::app
