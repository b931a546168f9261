#include "local_pty/elevated_terminal.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "local_pty/bridge_frame.hpp"
#include "platform/random.hpp"
#include "platform/unicode.hpp"

extern char** environ;

namespace velkanter::local_pty {
namespace {

using Clock = std::chrono::steady_clock;

std::string pipe_failure_text(const std::error_code& error) {
  return "创建管理员终端通信管道失败：" + os_error_text(error);
}

std::string launch_failure_text(int error) {
  return "以管理员权限启动失败（ShellExecute 错误码 -1 / 系统错误 " + std::to_string(error) + "）";
}

// Reaps the launched process whenever it ends, and lets a waiter see that
// it has ended through a readable descriptor.
class ChildWatch {
 public:
  static AppResult<std::shared_ptr<ChildWatch>> start(pid_t pid) {
    auto ends = platform::make_pipe();
    if (!ends) return fail(AppError::io(pipe_failure_text(ends.error())));
    auto watch = std::shared_ptr<ChildWatch>(new ChildWatch(std::move(*ends)));
    std::thread([watch, pid] { watch->reap(pid); }).detach();
    return watch;
  }

  int wake_fd() const { return wake_read_.get(); }

  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  explicit ChildWatch(std::pair<platform::UniqueFd, platform::UniqueFd> ends)
      : wake_read_(std::move(ends.first)), wake_write_(std::move(ends.second)) {}

  void reap(pid_t pid) {
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    {
      std::lock_guard lock(mutex_);
      if (reaped == pid) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        exit_code_ = -1;
      }
    }
    wake_write_.reset();
  }

  mutable std::mutex mutex_;
  std::optional<int> exit_code_;
  platform::UniqueFd wake_read_;
  platform::UniqueFd wake_write_;
};

AppResult<BridgeLaunch> spawn_detached(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       uid_t expected_uid) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The bridge runs with administrator rights: it gets none of our sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(AppError::io(launch_failure_text(spawned)));
  return BridgeLaunch{pid, expected_uid, nullptr};
}

// pkexec executes our program in its own process once the user agreed, so
// the process's name tells whether the prompt is still up.
bool left_pkexec(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return true;
  return line.substr(open + 1, close - open - 1) != "pkexec";
}

AppError child_ended_error(const ChildWatch& watch, bool consent_can_fail) {
  const auto code = watch.exit_code();
  if (consent_can_fail && code && (*code == 126 || *code == 127)) {
    return AppError::validation(std::string(kConsentRefusedText));
  }
  return AppError::io(std::string(kBridgeTimeoutText));
}

AppResult<platform::UniqueFd> accept_until(const platform::UnixListener& listener,
                                           const BridgeLaunch& launch, const ChildWatch& watch,
                                           Clock::time_point deadline, bool consent_can_fail) {
  const auto admit = [&launch](const platform::PeerCredentials& peer) {
    return peer.pid == launch.pid && peer.uid == launch.expected_uid;
  };
  auto outcome = platform::accept_admitted(listener, deadline, admit, watch.wake_fd());
  if (!outcome) {
    return fail(AppError::io("管道连接失败（系统错误 " + std::to_string(outcome.error().value()) + "）"));
  }
  switch (outcome->stop) {
    case platform::AcceptStop::Accepted: return std::move(outcome->peer);
    case platform::AcceptStop::Woken: return fail(child_ended_error(watch, consent_can_fail));
    case platform::AcceptStop::TimedOut: break;
  }
  return fail(AppError::io(std::string(kBridgeTimeoutText)));
}

// The first connection, on "-out". While consent is pending the wait is
// open-ended; the child's own limit follows it.
AppResult<platform::UniqueFd> wait_for_output_peer(const platform::UnixListener& listener,
                                                   const BridgeLaunch& launch,
                                                   const ChildWatch& watch,
                                                   std::chrono::milliseconds limit) {
  while (launch.consent_settled && !launch.consent_settled()) {
    auto peer = accept_until(listener, launch, watch, Clock::now() + std::chrono::milliseconds(50), true);
    if (peer || peer.error() != AppError::io(std::string(kBridgeTimeoutText)) || watch.exit_code()) {
      return peer;
    }
  }
  return accept_until(listener, launch, watch, Clock::now() + limit, true);
}

AppResult<std::string> running_executable(const ElevatedStartOptions& options) {
  if (!options.executable.empty()) return options.executable;
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(AppError::io("无法获取当前程序路径：" + os_error_text(error)));
  return path.string();
}

}  // namespace

BridgeLauncher pkexec_launcher(std::string pkexec) {
  return [pkexec = std::move(pkexec)](const std::string& executable,
                                      const std::vector<std::string>& parameters)
             -> AppResult<BridgeLaunch> {
    std::vector<std::string> arguments{pkexec, executable};
    arguments.insert(arguments.end(), parameters.begin(), parameters.end());
    auto launch = spawn_detached(pkexec, arguments, 0);
    if (!launch) return launch;
    const pid_t pid = launch->pid;
    launch->consent_settled = [pid] { return left_pkexec(pid); };
    return launch;
  };
}

BridgeLauncher direct_launcher() {
  return [](const std::string& executable, const std::vector<std::string>& parameters) {
    std::vector<std::string> arguments{executable};
    arguments.insert(arguments.end(), parameters.begin(), parameters.end());
    return spawn_detached(executable, arguments, ::geteuid());
  };
}

std::string new_pipe_id() {
  std::string id = platform::new_uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

std::string bridge_socket_name(std::string_view pipe_id, std::string_view direction) {
  return "velkanter-pty-" + std::string(pipe_id) + "-" + std::string(direction);
}

AppResult<BridgeSockets> start_elevated_terminal(LocalShell shell,
                                                 const ElevatedStartOptions& options) {
  const std::string pipe_id = new_pipe_id();
  auto directory = platform::bridge_socket_directory();
  if (!directory) return fail(AppError::io(pipe_failure_text(directory.error())));
  auto out_listener = platform::UnixListener::bind(*directory / bridge_socket_name(pipe_id, "out"));
  if (!out_listener) return fail(AppError::io(pipe_failure_text(out_listener.error())));
  auto in_listener = platform::UnixListener::bind(*directory / bridge_socket_name(pipe_id, "in"));
  if (!in_listener) return fail(AppError::io(pipe_failure_text(in_listener.error())));
  auto executable = running_executable(options);
  if (!executable) return fail(std::move(executable).error());

  const std::vector<std::string> parameters{"--pty-bridge", pipe_id,
                                            std::string(local_shell_name(shell))};
  auto launch = options.launcher(*executable, parameters);
  if (!launch) return fail(std::move(launch).error());
  auto watch = ChildWatch::start(launch->pid);
  if (!watch) return fail(std::move(watch).error());

  auto from_child = wait_for_output_peer(*out_listener, *launch, **watch, options.out_wait);
  if (!from_child) return fail(std::move(from_child).error());
  auto to_child = accept_until(*in_listener, *launch, **watch, Clock::now() + options.in_wait, false);
  if (!to_child) return fail(std::move(to_child).error());

  return BridgeSockets{std::move(*from_child), std::move(*to_child)};
}

void read_bridge_output(platform::UniqueFd from_child, std::shared_ptr<TerminalOutputSink> sink) {
  std::optional<std::string> exit_text;
  for (;;) {
    auto frame = bridge::read_frame(from_child.get());
    if (!frame || !*frame) break;
    if ((*frame)->kind == bridge::kOutputFrame) {
      sink->publish_output((*frame)->payload);
    } else if ((*frame)->kind == bridge::kExitFrame) {
      exit_text = bridge_exit_text((*frame)->payload);
      break;
    }
  }
  from_child.reset();
  sink->publish_status(TerminalStatus::Closed,
                       exit_text ? std::move(*exit_text) : std::string(kElevatedExitedText));
}

std::string bridge_exit_text(std::string_view payload) {
  std::string text = platform::trim_white_space(platform::to_valid_utf8(payload));
  if (text.empty()) return std::string(kElevatedExitedText);
  return text;
}

}  // namespace velkanter::local_pty
