/*
 * Starts a D-Bus session bus and a gnome-keyring-daemon as child processes, with their data in a
 * new temporary directory, and points this process's environment at them. The environment is set
 * before each child is forked, because children inherit it. A static Keyring owns the directory
 * and both children, and ends them when the program exits normally.
 */
#include "ssh/private_keyring.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/random.hpp"

namespace velkanter::ssh_testing {
namespace {

namespace fs = std::filesystem;

// A pid of -1 means not started, so the destructor also copes with a start that stopped halfway.
// The directory goes last, once both children have been waited for.
struct Keyring {
  fs::path dir;
  pid_t bus = -1;
  pid_t daemon = -1;
  bool running = false;

  ~Keyring() {
    if (daemon > 0) {
      ::kill(daemon, SIGTERM);
      ::waitpid(daemon, nullptr, 0);
    }
    if (bus > 0) {
      ::kill(bus, SIGTERM);
      ::waitpid(bus, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

// Runs the program with `input` on its standard input and its standard
// output into `output_fd` (or /dev/null when -1).
pid_t start_child(const char* const argv[], const std::string& input, int output_fd) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    if (output_fd >= 0) {
      ::dup2(output_fd, STDOUT_FILENO);
    } else {
      ::freopen("/dev/null", "w", stdout);
    }
    ::freopen("/dev/null", "w", stderr);
    ::execvp(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // A program that could not be executed still yields a valid pid, as its child exits with 127.
  // Callers need another sign of success.
  return pid;
}

bool start(Keyring& keyring) {
  keyring.dir = fs::temp_directory_path() / ("velkanter-keyring-" + platform::new_uuid_v4());
  for (const char* sub : {"data", "config", "runtime"}) {
    fs::create_directories(keyring.dir / sub);
    ::chmod((keyring.dir / sub).c_str(), 0700);
  }
  ::setenv("XDG_DATA_HOME", (keyring.dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (keyring.dir / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (keyring.dir / "runtime").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  int address_pipe[2];
  if (::pipe(address_pipe) != 0) return false;
  const char* bus_argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  keyring.bus = start_child(bus_argv, "", address_pipe[1]);
  ::close(address_pipe[1]);
  // If the bus ends without printing its address, the read meets end of file and the address stays
  // empty. That needs the parent's write end closed first.
  std::string address;
  char c = 0;
  while (::read(address_pipe[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(address_pipe[0]);
  if (keyring.bus <= 0 || address.empty()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  const char* daemon_argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
  keyring.daemon = start_child(daemon_argv, "velkanter-throwaway", -1);
  if (keyring.daemon <= 0) return false;
  // The daemon claims its bus name shortly after it starts.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe =
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'";
    // The exit status is grep's, so 0 means the name has an owner. 100 tries with 50 ms pauses
    // allow at least 5 seconds.
    if (std::system(probe.c_str()) == 0) return true;
    ::usleep(50 * 1000);
  }
  return false;
}

}  // namespace

bool use_private_keyring() {
  static Keyring keyring;
  // Runs once per process; a failed start is remembered too, not retried.
  static const bool running = start(keyring);
  return running;
}

}  // namespace velkanter::ssh_testing
