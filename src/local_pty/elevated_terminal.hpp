#pragma once
// The main process's side of an elevated local terminal: two listening
// sockets, our own executable started with administrator rights in bridge
// mode, the wait for it to connect, and the reader of its frames. Input,
// resize and close of the running terminal are in LocalTerminal.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "local_pty/local_shell.hpp"
#include "core/terminal_output_sink.hpp"
#include "platform/unix_pipe.hpp"

namespace velkanter::local_pty {

inline constexpr std::string_view kConsentRefusedText = "已取消管理员授权，或权限请求被拒绝";
inline constexpr std::string_view kBridgeTimeoutText = "等待管理员终端桥接响应超时";
inline constexpr std::string_view kElevatedExitedText = "管理员本地终端已退出";

// A started bridge process. Only a peer with exactly this pid and uid is
// taken for it.
struct BridgeLaunch {
  pid_t pid = -1;
  uid_t expected_uid = 0;
  // While this answers false the user is still being asked for consent, and
  // the time does not count against the waits. Null: consent is settled.
  std::function<bool()> consent_settled;
};

// Starts `executable` with `parameters` and answers at once.
using BridgeLauncher = std::function<AppResult<BridgeLaunch>(
    const std::string& executable, const std::vector<std::string>& parameters)>;

// "pkexec <executable> <parameters>". `pkexec` names the program to run. Its
// exit with 126 or 127 before the child connects means the consent was
// refused.
BridgeLauncher pkexec_launcher(std::string pkexec = "pkexec");
// Starts the executable itself with our own rights.
BridgeLauncher direct_launcher();

struct ElevatedStartOptions {
  BridgeLauncher launcher = pkexec_launcher();
  // Empty: the running executable.
  std::string executable;
  // For "-out" from the end of the consent, then for "-in".
  std::chrono::milliseconds out_wait{12000};
  std::chrono::milliseconds in_wait{6000};
};

// 32 lower-case hexadecimal digits of a fresh version-4 UUID.
std::string new_pipe_id();
// The socket of one direction: "velkanter-pty-<pipe id>-out" or "...-in" in
// the private bridge directory.
std::string bridge_socket_name(std::string_view pipe_id, std::string_view direction);

struct BridgeSockets {
  platform::UniqueFd from_child;  // "-out", for read_bridge_output
  platform::UniqueFd to_child;    // "-in", for the terminal record
};

// Launches the bridge and waits for both of its connections. Nothing stays
// open on failure.
AppResult<BridgeSockets> start_elevated_terminal(LocalShell shell,
                                                 const ElevatedStartOptions& options);

// Reader thread body: output frames become output, the first exit frame
// (UTF-8 with replacement, trimmed) or the end becomes "closed".
void read_bridge_output(platform::UniqueFd from_child, std::shared_ptr<TerminalOutputSink> sink);

// The exit text as the page gets it: invalid UTF-8 replaced by U+FFFD, white
// space trimmed at both ends, "管理员本地终端已退出" when nothing is left.
std::string bridge_exit_text(std::string_view payload);

}  // namespace velkanter::local_pty
