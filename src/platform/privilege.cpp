#include "platform/privilege.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace velkanter::platform {
namespace {

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

// The real user id from /proc/<pid>/status, which anyone may read; pkexec
// only sets it to root once the prompt has been granted.
std::optional<uid_t> real_uid_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(line.c_str() + 4, &end, 10);
    if (end == line.c_str() + 4) return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The environment of the new user's copy: this one without the variables
// that describe the elevation or the administrator's session, plus the
// user's own names and runtime directory.
std::vector<std::string> user_environment(const UserAccount& account) {
  static constexpr std::string_view kDropped[] = {
      "HOME=", "USER=", "LOGNAME=", "PKEXEC_UID=", "SUDO_UID=", "SUDO_GID=", "SUDO_USER=",
      "SUDO_COMMAND=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "MAIL="};
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (std::string_view prefix : kDropped) dropped = dropped || text.rfind(prefix, 0) == 0;
    if (!dropped) out.emplace_back(text);
  }
  out.push_back("HOME=" + account.home);
  out.push_back("USER=" + account.name);
  out.push_back("LOGNAME=" + account.name);
  const std::string runtime = "/run/user/" + std::to_string(account.uid);
  if (is_directory(runtime)) {
    out.push_back("XDG_RUNTIME_DIR=" + runtime);
    out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return out;
}

std::vector<gid_t> groups_of(const UserAccount& account) {
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 16);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// After fork only async-signal-safe calls: everything is prepared before.
[[noreturn]] void become_and_exec(int report_fd, const UserAccount& account,
                                  const std::vector<gid_t>& groups, const char* directory,
                                  const char* program, char* const* argv, char* const* envp) {
  int failure = 0;
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(account.gid) != 0 ||
      setuid(account.uid) != 0) {
    failure = errno;
  } else if (setuid(0) == 0) {
    failure = EPERM;  // the drop did not hold
  } else {
    if (directory != nullptr && chdir(directory) != 0) {
      // The spot is only a convenience; the user's copy starts anywhere.
    }
    execve(program, argv, envp);
    failure = errno;
  }
  ssize_t ignored = write(report_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::error_code current_executable(std::filesystem::path& out) {
  std::error_code code;
  out = std::filesystem::read_symlink("/proc/self/exe", code);
  return code;
}

ElevatedLaunchOutcome launch_elevated(const std::filesystem::path& program,
                                      const std::optional<std::filesystem::path>& directory,
                                      const std::string& launcher) {
  std::vector<std::string> arguments{launcher, "/usr/bin/env"};
  if (directory) arguments.push_back("--chdir=" + directory->string());
  // pkexec clears the environment; the display is all the window needs.
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name)) arguments.push_back(std::string(name) + "=" + value);
  }
  arguments.push_back(program.string());
  std::vector<char*> argv = pointers(arguments);

  ElevatedLaunchOutcome outcome;
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    outcome.system_error = spawned;
    return outcome;
  }
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      outcome.launcher_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // 126: the prompt was dismissed or refused; 127: authentication failed
      // or no agent could ask.
      const bool refused = outcome.launcher_code == 126 || outcome.launcher_code == 127;
      outcome.kind = refused ? ElevatedLaunchOutcome::Kind::Refused
                             : ElevatedLaunchOutcome::Kind::Failed;
      return outcome;
    }
    if (ended < 0 && errno != EINTR) {
      outcome.system_error = errno;
      return outcome;
    }
    // Only a caller that is not root yet can see the grant this way.
    if (getuid() != 0 && real_uid_of(pid) == uid_t{0}) {
      outcome.kind = ElevatedLaunchOutcome::Kind::Started;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::optional<UserAccount> find_account(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return UserAccount{entry.pw_uid, entry.pw_gid, entry.pw_name, entry.pw_dir};
}

std::error_code launch_as_user(const UserAccount& account, const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::optional<std::filesystem::path>& directory,
                               pid_t* started) {
  std::vector<std::string> argument_texts{program.string()};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = user_environment(account);
  std::vector<char*> argv = pointers(argument_texts);
  std::vector<char*> envp = pointers(environment);
  const std::vector<gid_t> groups = groups_of(account);
  const std::string program_text = program.string();
  const std::string directory_text = directory ? directory->string() : std::string();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno_code(errno);
  const pid_t pid = fork();
  if (pid < 0) {
    const int failure = errno;
    close(report[0]);
    close(report[1]);
    return errno_code(failure);
  }
  if (pid == 0) {
    close(report[0]);
    become_and_exec(report[1], account, groups, directory ? directory_text.c_str() : nullptr,
                    program_text.c_str(), argv.data(), envp.data());
  }
  close(report[1]);
  int failure = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // End of file without a report: the exec closed the pipe, the program runs.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    waitpid(pid, nullptr, 0);
    return errno_code(failure);
  }
  if (started != nullptr) *started = pid;
  return {};
}

}  // namespace velkanter::platform
