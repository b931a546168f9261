#pragma once
// Test support: running the real executable with an environment of the
// test's own (never the user's home or session).

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_files.hpp"

namespace velkanter::testing_support {

namespace fs = std::filesystem;

// Runs `command` through /bin/sh; answers its standard output, and its exit
// status in `exit_code` (-1 when it did not exit by itself).
inline std::string run_and_capture(const std::string& command, int& exit_code) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    exit_code = -1;
    return out;
  }
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = ::pclose(pipe);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

struct ChildOutcome {
  int exit_code = -1;  // -1 when the child did not end by itself
  std::string standard_output;
  std::string standard_error;
};

// Runs the built executable with exactly the given environment; its output
// streams are collected through files in `scratch`.
inline ChildOutcome run_velkanter(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment,
                                  const fs::path& scratch) {
  const fs::path out_path = scratch / "child.stdout";
  const fs::path err_path = scratch / "child.stderr";
  std::vector<std::string> argv_text{VELKANTER_BINARY};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0) ::_exit(120);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ChildOutcome outcome;
  if (child < 0) return outcome;
  // A child that hangs is ended, so that a fault shows as a failed test
  // rather than a stalled suite.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return outcome;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  outcome.standard_output = read_file(out_path);
  outcome.standard_error = read_file(err_path);
  return outcome;
}

// Runs `body` with the rights of an ordinary user, so that permission cases
// mean something when the suite runs as the superuser: then `tree` is handed
// to the "nobody" ids and `body` runs in a child that takes them. Answers
// what `body` answered (false when the child could not run it).
inline bool run_unprivileged(const fs::path& tree, const std::function<bool()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  if (::lchown(tree.c_str(), kNobody, kNogroup) != 0) return false;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (::lchown(entry.path().c_str(), kNobody, kNogroup) != 0) return false;
  }
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a child whose files cannot grow past `limit` bytes, as on a
// disk that is full: a write beyond it fails with EFBIG. Answers what `body`
// answered (false when the child could not run it).
inline bool run_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const struct rlimit file_size{limit, limit};
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An environment that keeps the child inside the scratch directory: its data
// directory, runtime directory and home are there, and it has no display.
inline std::map<std::string, std::string> contained_environment(const fs::path& data_directory,
                                                                const fs::path& scratch) {
  return {{"VELKANTER_DATA_DIR", data_directory.string()},
          {"XDG_RUNTIME_DIR", scratch.string()},
          {"HOME", scratch.string()},
          {"PATH", "/usr/bin:/bin"}};
}

}  // namespace velkanter::testing_support
