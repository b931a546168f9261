#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

extern char** environ;

namespace velkanter::platform {
namespace {

// Our own spawns do not overlap, so no child of ours inherits another's
// pseudo-terminal in the moment before its descriptors are marked.
std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Everything the child needs, built before fork: after it only
// async-signal-safe calls are allowed.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* directory;  // null: stay
  int slave;
  int report;
  unsigned highest_fd;
  sigset_t empty_mask;
  struct sigaction default_action;
};

void close_others(const ChildPlan& plan) {
  const unsigned report = static_cast<unsigned>(plan.report);
  if (::close_range(3, report - 1, 0) == 0 && ::close_range(report + 1, ~0U, 0) == 0) return;
  for (unsigned fd = 3; fd <= plan.highest_fd; ++fd) {
    if (fd != report) ::close(static_cast<int>(fd));
  }
}

[[noreturn]] void report_and_exit(int report) {
  const int error = errno;
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t left = sizeof(error);
  while (left > 0) {
    const ssize_t written = ::write(report, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  if (::setsid() < 0) report_and_exit(plan.report);
  if (::ioctl(plan.slave, TIOCSCTTY, 0) < 0) report_and_exit(plan.report);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.slave, target) < 0) report_and_exit(plan.report);
  }
  // The report pipe (>= 3, close-on-exec) stays until the exec succeeds.
  close_others(plan);
  // Ignored signals and the blocked mask survive exec; the shell needs
  // neither from us.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plan.default_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &plan.empty_mask, nullptr);
  if (plan.directory && ::chdir(plan.directory) != 0) report_and_exit(plan.report);
  ::execve(plan.program, plan.argv, plan.envp);
  report_and_exit(plan.report);
}

unsigned highest_fd() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < 1048576) {
    return static_cast<unsigned>(limit.rlim_cur);
  }
  return 65535;
}

// The exec's error, or none once the child has executed the program.
std::optional<int> read_exec_report(int report) {
  int error = 0;
  auto* bytes = reinterpret_cast<std::byte*>(&error);
  auto outcome = read_full(report, std::span<std::byte>(bytes, sizeof(error)));
  if (!outcome) return outcome.error().value();
  if (*outcome == sizeof(error)) return error;
  return std::nullopt;
}

Unexpected<PtyFailure> pty_fail(PtyFailure::Step step, int error) {
  return {PtyFailure{step, std::error_code(error, std::generic_category())}};
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

OsResult<std::size_t> PtyOutput::read(std::span<std::byte> buffer) {
  for (;;) {
    pollfd watched[2] = {{master_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (watched[1].revents != 0) return std::size_t{0};
    const ssize_t got = ::read(master_.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    // Linux answers EIO on the master once no process holds the slave open.
    if (errno == EIO) return std::size_t{0};
    if (errno == EINTR || errno == EAGAIN) continue;
    return os_fail(errno);
  }
}

Result<std::pair<PtyProcess, PtyOutput>, PtyFailure> PtyProcess::spawn(const PtyLaunch& launch) {
  std::vector<char*> argv = c_strings(launch.arguments);
  std::vector<char*> envp = c_strings(launch.environment);
  auto wake = make_pipe();
  if (!wake) return pty_fail(PtyFailure::Step::Launch, wake.error().value());
  auto report = make_pipe();
  if (!report) return pty_fail(PtyFailure::Step::Launch, report.error().value());

  std::unique_lock lock(spawn_mutex());
  winsize size{};
  size.ws_col = launch.columns;
  size.ws_row = launch.rows;
  int master_fd = -1;
  int slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
    return pty_fail(PtyFailure::Step::OpenPty, errno);
  }
  UniqueFd master(master_fd);
  UniqueFd slave(slave_fd);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
  UniqueFd output_copy(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
  if (!output_copy.valid()) return pty_fail(PtyFailure::Step::OpenPty, errno);

  ChildPlan plan{};
  plan.program = launch.program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.directory = launch.directory.empty() ? nullptr : launch.directory.c_str();
  plan.slave = slave.get();
  plan.report = report->second.get();
  plan.highest_fd = highest_fd();
  sigemptyset(&plan.empty_mask);
  plan.default_action.sa_handler = SIG_DFL;
  sigemptyset(&plan.default_action.sa_mask);

  const pid_t pid = ::fork();
  if (pid < 0) return pty_fail(PtyFailure::Step::Launch, errno);
  if (pid == 0) run_child(plan);
  lock.unlock();

  slave.reset();
  report->second.reset();
  if (const auto exec_error = read_exec_report(report->first.get())) {
    wait_for(pid);
    return pty_fail(PtyFailure::Step::Launch, *exec_error);
  }
  PtyProcess process;
  process.master_ = std::move(master);
  process.wake_ = std::move(wake->second);
  process.pid_ = pid;
  return std::pair<PtyProcess, PtyOutput>{std::move(process),
                                          PtyOutput(std::move(output_copy), std::move(wake->first))};
}

PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : master_(std::move(other.master_)), wake_(std::move(other.wake_)),
      pid_(std::exchange(other.pid_, -1)) {}

PtyProcess& PtyProcess::operator=(PtyProcess&& other) noexcept {
  if (this != &other) {
    terminate();
    master_ = std::move(other.master_);
    wake_ = std::move(other.wake_);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

OsResult<void> PtyProcess::write(std::span<const std::byte> bytes) const {
  if (!master_.valid()) return os_fail(EBADF);
  return write_all(master_.get(), bytes);
}

OsResult<void> PtyProcess::resize(std::uint16_t columns, std::uint16_t rows) const {
  if (!master_.valid()) return os_fail(EBADF);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) return os_fail(errno);
  return {};
}

void PtyProcess::terminate() {
  wake_.reset();
  master_.reset();
  if (pid_ <= 0) return;
  // The program leads its own session and group; whatever it started in that
  // group ends with it.
  ::kill(-pid_, SIGKILL);
  wait_for(std::exchange(pid_, -1));
}

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    return is_executable_file(name) ? std::optional<std::string>(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream directories(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

bool program_starts(const std::string& name, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_texts;
  argv_texts.push_back(name);
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = c_strings(argv_texts);
  auto output = make_pipe();
  if (!output) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output->second.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, output->second.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int spawned = 0;
  {
    std::lock_guard lock(spawn_mutex());
    spawned = ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  output->second.reset();
  if (spawned != 0) return false;
  std::byte sink[4096];
  for (;;) {
    auto got = read_full(output->first.get(), sink);
    if (!got || *got < sizeof(sink)) break;
  }
  wait_for(pid);
  return true;
}

}  // namespace velkanter::platform
