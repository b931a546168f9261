// The elevated terminal: the bridge child (our own binary in bridge mode)
// driven over its sockets, and the main-process side launching it without
// pkexec.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "local_pty/bridge_frame.hpp"
#include "local_pty/elevated_terminal.hpp"
#include "local_pty/local_terminal.hpp"
#include "local_pty/local_terminal_commands.hpp"
#include "local_pty_test_support.hpp"

// The suite drives the bridge child from both ends: one fixture plays the main process towards the
// real binary, the other opens elevated terminals through launchers that start that binary
// directly. Listeners are bound first, the child then connects to "out" and after it to "in", and
// from there frames carry input, resizes and the close one way, output and an exit text the other.
// A plain test between the two checks the frames a terminal writes, with a socket pair standing in
// for the child. Commands typed into shells hide their answer in arithmetic, so the terminal's
// echo of the typed line cannot pass for the result.
extern char** environ;

namespace velkanter::local_pty {
namespace {

using namespace velkanter::testing;
using platform::UniqueFd;
namespace fs = std::filesystem;

// Starts arguments[0] with the inherited environment, in which an extra entry replaces the
// inherited one of the same name. The path is used as given, since posix_spawn does not search
// PATH.
pid_t spawn_program(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& extra_environment = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // The names are compared with their "=" included, so an extra "PS1=$ " replaces "PS1=old" but
    // leaves "PS10=x" alone.
    const bool replaced = std::any_of(extra_environment.begin(), extra_environment.end(),
                                      [&](const std::string& extra) {
                                        return text.substr(0, text.find('=') + 1) ==
                                               extra.substr(0, extra.find('=') + 1);
                                      });
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  // Both arrays point into the strings of `arguments` and `environment`, so neither vector may
  // change between here and the spawn.
  std::vector<char*> argv, envp;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, arguments[0].c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  return pid;
}

// Blocks until the child ends and reaps it, so it may run only once per pid. Death by a signal is
// folded into the code as shells do: SIGKILL, number 9, gives 137.
int wait_exit_code(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Gathers output in `seen` until the needle turns up, and returns the needle itself so that a
// caller can compare for equality. An exit frame gives "exit:" and its text, while the end of the
// stream or a fault gives an empty string. Text already in `seen` counts, so a caller that wants
// fresh output clears it first. The wait has no time limit of its own.
std::string read_output_until(int fd, const std::string& needle, std::string& seen) {
  while (seen.find(needle) == std::string::npos) {
    // Two layers are tested here: the outer result is missing on a fault, the inner one at an
    // orderly end of the stream.
    auto frame = bridge::read_frame(fd);
    if (!frame || !*frame) break;
    if ((*frame)->kind == bridge::kOutputFrame) {
      EXPECT_LE((*frame)->payload.size(), bridge::kOutputChunk);
      seen += (*frame)->payload;
    }
    if ((*frame)->kind == bridge::kExitFrame) return "exit:" + (*frame)->payload;
  }
  return seen.find(needle) == std::string::npos ? "" : needle;
}

// A failed ASSERT leaves only this helper; the calling test carries on and fails at its next
// expectation.
void send_frame(int fd, std::uint8_t kind, std::string_view payload) {
  ASSERT_TRUE(bridge::write_frame(fd, kind, payload).has_value());
}

// The main process's part played by the test: listens on both sockets and
// starts the real binary in bridge mode as its own child.
class BridgeChildTest : public ::testing::Test {
 protected:
  // Both sockets are listening before any child exists, so the child's connects cannot come too
  // early.
  void SetUp() override {
    auto directory = platform::bridge_socket_directory();
    ASSERT_TRUE(directory.has_value());
    pipe_id_ = new_pipe_id();
    auto out = platform::UnixListener::bind(*directory / bridge_socket_name(pipe_id_, "out"));
    auto in = platform::UnixListener::bind(*directory / bridge_socket_name(pipe_id_, "in"));
    ASSERT_TRUE(out.has_value() && in.has_value());
    out_listener_ = std::move(*out);
    in_listener_ = std::move(*in);
  }

  // Runs the child and accepts its two connections in the order "out", "in", admitting only a peer
  // with the child's own pid. One deadline of 10 seconds covers both. An ASSERT in here returns
  // only from this method, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void start_child(const std::vector<std::string>& environment = {"PS1=$ "}) {
    child_ = spawn_program({VELKANTER_BINARY, "--pty-bridge", pipe_id_, "cmd"}, environment);
    const auto admit_child = [this](const platform::PeerCredentials& peer) { return peer.pid == child_; };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto out = platform::accept_admitted(out_listener_, deadline, admit_child);
    ASSERT_TRUE(out.has_value() && out->stop == platform::AcceptStop::Accepted);
    from_child_ = std::move(out->peer);
    auto in = platform::accept_admitted(in_listener_, deadline, admit_child);
    ASSERT_TRUE(in.has_value() && in->stop == platform::AcceptStop::Accepted);
    to_child_ = std::move(in->peer);
  }

  void TearDown() override {
    // Once a test has collected the exit code, the kernel may give the pid to another process, so
    // it must not be signalled again.
    if (child_ > 0 && !reaped_) {
      ::kill(child_, SIGKILL);
      wait_exit_code(child_);
    }
  }

  // Marks the child as reaped so that TearDown leaves the pid alone. Call it at most once, after
  // something has made the child end, because the wait is unbounded.
  int child_exit_code() {
    reaped_ = true;
    return wait_exit_code(child_);
  }

  std::string pipe_id_;
  platform::UnixListener out_listener_;
  platform::UnixListener in_listener_;
  UniqueFd from_child_;
  UniqueFd to_child_;
  pid_t child_ = -1;
  bool reaped_ = false;
};

TEST_F(BridgeChildTest, RelaysInputOutputAndResizeUntilTheCloseFrame) {
  ASSERT_NO_FATAL_FAILURE(start_child());
  std::string seen;
  send_frame(to_child_.get(), bridge::kInputFrame, "echo br-$((6*7))\n");
  EXPECT_EQ(read_output_until(from_child_.get(), "br-42", seen), "br-42");

  // `stty size` prints rows before columns, so 100 by 40 reads "40 100". The two-byte payload
  // leaves that size in place, 0 by 0 is raised to the minimum of 20 columns and 5 rows, and bytes
  // after the first four are ignored.
  struct Step {
    std::string payload;
    const char* expected;
  } const steps[] = {
      {bridge::resize_payload(100, 40), "40 100\r\n"},
      {std::string("\x10\x00", 2), "40 100\r\n"},  // too short: ignored
      {bridge::resize_payload(0, 0), "5 20\r\n"},
      {bridge::resize_payload(300, 80) + "zz", "80 300\r\n"},
  };
  for (const Step& step : steps) {
    send_frame(to_child_.get(), bridge::kResizeFrame, step.payload);
    // The unknown frame must be consumed with its three payload bytes; if they stayed in the
    // stream, the next header would be read from "abc". The empty input after it must not be taken
    // for the end of input.
    send_frame(to_child_.get(), 9, "abc");  // unknown kinds are skipped
    send_frame(to_child_.get(), bridge::kInputFrame, "");
    // The second step expects the same text as the first, so old output would satisfy it if it
    // were kept.
    seen.clear();
    send_frame(to_child_.get(), bridge::kInputFrame, "stty size\n");
    EXPECT_EQ(read_output_until(from_child_.get(), step.expected, seen), step.expected) << seen;
  }

  send_frame(to_child_.get(), bridge::kCloseFrame, "");
  EXPECT_EQ(child_exit_code(), 0);
}

TEST_F(BridgeChildTest, TheEndOfItsInputEndsTheChild) {
  ASSERT_NO_FATAL_FAILURE(start_child());
  // Only the input side is closed. The output socket stays open, so the exit must come from the
  // child noticing the end of its input.
  to_child_.reset();
  EXPECT_EQ(child_exit_code(), 0);
}

// The shell cannot start because its home directory does not exist. The child connects both
// sockets before it reports this, so the failure travels as a frame and not as a missing
// connection.
TEST_F(BridgeChildTest, AShellThatCannotStartIsReportedInOneExitFrame) {
  ASSERT_NO_FATAL_FAILURE(start_child({"HOME=/nonexistent/velkanter-home", "USERPROFILE="}));
  auto frame = bridge::read_frame(from_child_.get());
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_EQ((*frame)->kind, bridge::kExitFrame);
  EXPECT_EQ((*frame)->payload,
            "本地文件错误：启动本地终端失败：No such file or directory (os error 2)");
  // After the exit frame the stream must simply end: a result is present, but it holds no frame. A
  // second frame or a fault would fail here.
  auto end = bridge::read_frame(from_child_.get());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(child_exit_code(), 1);
}

// The record of an elevated terminal, over a socket pair in place of the child.
TEST(BridgeRecordTest, FramesOfInputResizeAndASingleClose) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd child_side(ends[1]);
  auto terminal = LocalTerminal::on_bridge("local-x", std::make_shared<RecordingSink>(), UniqueFd(ends[0]));

  std::vector<bridge::Frame> frames;
  // The first write is larger than a socket buffer is likely to hold, so something must drain the
  // other end while this thread writes. The thread stops at the first end or fault.
  std::thread reader([&] {
    for (;;) {
      auto frame = bridge::read_frame(child_side.get());
      if (!frame || !*frame) break;
      frames.push_back(std::move(**frame));
    }
  });
  // Three bytes over the limit are split into one full frame and a second one holding "ppp".
  const std::string large(bridge::kMaxPayload + 3, 'p');
  EXPECT_TRUE(write_local_input(*terminal, large).has_value());
  EXPECT_TRUE(write_local_input(*terminal, "").has_value());
  // The size is clamped before it is sent: 10 by 3 leaves as 20 by 5.
  EXPECT_TRUE(resize_local_terminal(*terminal, 10, 3).has_value());
  close_local_terminal(*terminal);
  // The second close must send nothing. After a close, input is refused with an error, while a
  // resize succeeds without writing a frame.
  close_local_terminal(*terminal);
  EXPECT_EQ(write_local_input(*terminal, "late").error(), AppError::session_not_found());
  EXPECT_TRUE(resize_local_terminal(*terminal, 80, 24).has_value());
  // The reader leaves its loop only when the stream ends, so the terminal is dropped before the
  // join and does not hold its end open. `frames` needs no lock because this thread looks at it
  // only after the join.
  terminal.reset();
  reader.join();

  // Five frames: two from the large input, one from the empty input, one resize and one close.
  // Anything written by the second close or the late calls would make it more.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].kind, bridge::kInputFrame);
  EXPECT_EQ(frames[0].payload.size(), bridge::kMaxPayload);
  EXPECT_EQ(frames[1].payload, "ppp");
  EXPECT_EQ(frames[2].kind, bridge::kInputFrame);
  EXPECT_EQ(frames[2].payload, "");
  EXPECT_EQ(frames[3].kind, bridge::kResizeFrame);
  EXPECT_EQ(frames[3].payload, bridge::resize_payload(20, 5));
  EXPECT_EQ(frames[4].kind, bridge::kCloseFrame);
}

// The main-process side with launchers that start our binary directly.
class ElevatedTerminalTest : public ::testing::Test {
 protected:
  // Pins `already_elevated` to false, so the bridge path is taken whatever user runs the tests,
  // and names the built binary as the program to launch.
  LocalTerminalOptions options(BridgeLauncher launcher = direct_launcher()) {
    LocalTerminalOptions chosen;
    chosen.already_elevated = [] { return false; };
    chosen.elevated.launcher = std::move(launcher);
    chosen.elevated.executable = VELKANTER_BINARY;
    return chosen;
  }

  // Remembers the pid of every process the wrapped launcher starts.
  BridgeLauncher recording(BridgeLauncher inner) {
    // The lambda keeps `this`, so the launcher must not be used after the fixture is gone. Failed
    // launches pass through unrecorded.
    return [this, inner](const std::string& executable, const std::vector<std::string>& parameters) {
      auto launch = inner(executable, parameters);
      if (launch) launched_.push_back(launch->pid);
      return launch;
    };
  }

  // Asks for an elevated terminal and notes the id for TearDown. A failed open is handed back
  // unrecorded, for tests that expect the error.
  AppResult<std::string> open(const LocalTerminalOptions& chosen) {
    auto id = open_local_terminal(registry_, LocalShell::Cmd, true, sinks_.factory(), chosen);
    if (id) opened_.push_back(*id);
    return id;
  }

  // A terminal reports "closed" twice, once when its output ends and once for the disconnect, so
  // two are awaited before the sinks and the registry go away. A test may already have
  // disconnected, hence the ignored result.
  void TearDown() override {
    for (const std::string& id : opened_) {
      (void)local_terminal_disconnect(registry_, id);
      sinks_.of(id)->wait_for_closed(2, 5s);
    }
    for (pid_t pid : extra_children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // In place before the test body runs, so shells started through the bridge inherit the short
  // prompt.
  ScopedEnv quiet_prompt_{"PS1", "$ "};
  LocalTerminalRegistry registry_;
  RecordingSinks sinks_;
  std::vector<std::string> opened_;
  std::vector<pid_t> launched_;
  std::vector<pid_t> extra_children_;
};

TEST_F(ElevatedTerminalTest, ServesTheTerminalThroughTheBridgeChild) {
  auto id = open(options());
  ASSERT_TRUE(id.has_value()) << display_app_error(id.error());
  EXPECT_EQ(id->rfind("local-", 0), 0u);
  auto sink = sinks_.of(*id);
  ASSERT_FALSE(sink->messages().empty());
  EXPECT_TRUE(sink->messages()[0].is_status);
  EXPECT_EQ(sink->messages()[0].status, TerminalStatus::Connected);
  EXPECT_EQ(local_terminal_status(registry_, *id).value(), "connected");

  ASSERT_TRUE(local_terminal_input(registry_, *id, "echo el-$((6*7))\n").has_value());
  EXPECT_TRUE(sink->wait_for_output("el-42"));
  ASSERT_TRUE(local_terminal_resize(registry_, *id, 100, 40).has_value());
  // Taken before the command is typed, so that only output arriving after it can match.
  const std::size_t before = sink->output().size();
  ASSERT_TRUE(local_terminal_input(registry_, *id, "stty size\n").has_value());
  EXPECT_TRUE(sink->wait_for_new_output(before, "40 100\r\n"));

  ASSERT_TRUE(local_terminal_input(registry_, *id, "exit\n").has_value());
  ASSERT_TRUE(sink->wait_for_closed(1));
  EXPECT_EQ(sink->closed_messages(), (std::vector<std::optional<std::string>>{"管理员本地终端已退出"}));
  for (const auto& message : sink->messages()) EXPECT_LE(message.bytes.size(), 4096u);

  // The shell's exit did not remove the entry; the disconnect does, and only then is the id
  // unknown.
  ASSERT_TRUE(local_terminal_disconnect(registry_, *id).has_value());
  EXPECT_EQ(local_terminal_input(registry_, *id, "x").error(), AppError::session_not_found());
}

TEST_F(ElevatedTerminalTest, PastedInputArrivesWhole) {
  auto id = open(options());
  ASSERT_TRUE(id.has_value()) << display_app_error(id.error());
  std::string paste;
  // 700 lines of 99 letters and a newline make 70000 bytes. Short lines matter because a terminal
  // in line mode holds only a limited length per line. The control-D comes right after a newline,
  // where it means end of input to `wc`.
  for (int line = 0; line < 700; ++line) paste += std::string(99, 'a') + "\n";
  ASSERT_TRUE(local_terminal_input(registry_, *id, "wc -c\n" + paste + "\x04").has_value());
  EXPECT_TRUE(sinks_.of(*id)->wait_for_output("70000\r\n"));
}

// The open itself succeeds, since the child starts and connects. The failure arrives later as the
// message of the "closed" status, with "connected" as the only message before it.
TEST_F(ElevatedTerminalTest, AChildWhoseShellCannotStartClosesWithItsText) {
  ScopedEnv home("HOME", "/nonexistent/velkanter-home");
  ScopedEnv profile("USERPROFILE", nullptr);
  auto id = open(options());
  ASSERT_TRUE(id.has_value()) << display_app_error(id.error());
  auto sink = sinks_.of(*id);
  ASSERT_TRUE(sink->wait_for_closed(1));
  const auto messages = sink->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].status, TerminalStatus::Connected);
  EXPECT_EQ(messages[1].message,
            "本地文件错误：启动本地终端失败：No such file or directory (os error 2)");
}

TEST_F(ElevatedTerminalTest, AKilledChildEndsTheTerminalButKeepsItRegistered) {
  auto id = open(options(recording(direct_launcher())));
  ASSERT_TRUE(id.has_value()) << display_app_error(id.error());
  ASSERT_EQ(launched_.size(), 1u);
  auto sink = sinks_.of(*id);
  ASSERT_EQ(::kill(launched_[0], SIGKILL), 0);
  // Input is tried only after the death has been noticed, so that the write is sure to meet a dead
  // peer.
  ASSERT_TRUE(sink->wait_for_closed(1));
  EXPECT_EQ(sink->closed_messages(), (std::vector<std::optional<std::string>>{"管理员本地终端已退出"}));
  // A write error, not "session not found": the entry is still registered. For the same reason the
  // status stays "connected", which tells of the registration and not of the child's health, and a
  // resize still reports success.
  EXPECT_EQ(local_terminal_input(registry_, *id, "echo\n").error(), AppError::io("写入管理员终端失败"));
  EXPECT_TRUE(local_terminal_resize(registry_, *id, 100, 40).has_value());
  EXPECT_EQ(local_terminal_status(registry_, *id).value(), "connected");
}

// The test process itself connects to "out" before the real child is started, so its connection is
// first in the queue. It must be dropped for its pid without ending the wait, and the child behind
// it must still be served.
TEST_F(ElevatedTerminalTest, AForeignPeerIsDroppedWhileTheWaitGoesOn) {
  UniqueFd foreign;
  auto launcher = [&](const std::string& executable, const std::vector<std::string>& parameters) {
    auto directory = platform::bridge_socket_directory();
    // The pipe id is the second parameter, after the bridge switch, and the socket name is built
    // from it.
    auto socket = platform::connect_unix(*directory / bridge_socket_name(parameters.at(1), "out"));
    EXPECT_TRUE(socket.has_value());
    if (socket) foreign = std::move(*socket);
    return direct_launcher()(executable, parameters);
  };
  auto id = open(options(launcher));
  ASSERT_TRUE(id.has_value()) << display_app_error(id.error());
  ASSERT_TRUE(foreign.valid());
  char byte;
  EXPECT_EQ(::read(foreign.get(), &byte, 1), 0);  // closed by the main side, nothing sent
  auto sink = sinks_.of(*id);
  ASSERT_TRUE(local_terminal_input(registry_, *id, "echo ok-$((2+3))\n").has_value());
  EXPECT_TRUE(sink->wait_for_output("ok-5"));
}

// The first launcher runs out the wait for "out", the second passes it and runs out the wait for
// "in". Both must give the same timeout error.
TEST_F(ElevatedTerminalTest, WaitsEndAfterTheirLimits) {
  // A "child" that never connects, and one that connects only to "-out".
  const auto never_connects = [this](const std::string&, const std::vector<std::string>&)
      -> AppResult<BridgeLaunch> {
    const pid_t pid = spawn_program({"/bin/sleep", "30"});
    extra_children_.push_back(pid);
    // The launch names the pid of the process just started, so in the second launcher the
    // connection comes from the very process that is expected.
    return BridgeLaunch{pid, ::geteuid(), nullptr};
  };
  const auto connects_out_only = [this](const std::string&, const std::vector<std::string>& parameters)
      -> AppResult<BridgeLaunch> {
    const auto directory = platform::bridge_socket_directory();
    const std::string path = (*directory / bridge_socket_name(parameters.at(1), "out")).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is held back, so the path stays terminated even if
    // it were cut. The address is built before the fork, which leaves the forked child nothing but
    // system calls.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      ::pause();
      ::_exit(0);
    }
    // The forked child sleeps in pause() with its socket open, so it ends only when TearDown kills
    // and reaps it.
    extra_children_.push_back(pid);
    return BridgeLaunch{pid, ::geteuid(), nullptr};
  };
  for (const BridgeLauncher& launcher : {BridgeLauncher(never_connects), BridgeLauncher(connects_out_only)}) {
    LocalTerminalOptions chosen = options(launcher);
    chosen.elevated.out_wait = 300ms;
    chosen.elevated.in_wait = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto id = open(chosen);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), AppError::io("等待管理员终端桥接响应超时"));
    // Only the lower bound is checked, because a busy machine may take longer. In the second case
    // the wait for "in" alone accounts for the 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    // The sink had been created by then, but a failed open must not send it any status.
    EXPECT_TRUE(sinks_.last()->messages().empty());
  }
}

TEST_F(ElevatedTerminalTest, RefusedConsentAnswersTheConsentTextAndLeavesNothing) {
  const fs::path directory = fs::temp_directory_path() / ("velkanter-fake-" + std::to_string(::getpid()));
  fs::create_directories(directory);
  const fs::path arguments_file = directory / "arguments";
  for (int code : {126, 127}) {
    // Named like the real one, so the consent phase is seen as running.
    const fs::path fake = directory / "pkexec";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything tries to run it.
    std::ofstream(fake) << "#!/bin/sh\necho \"$@\" > '" << arguments_file.string() << "'\nexit "
                        << code << "\n";
    fs::permissions(fake, fs::perms::owner_all);
    auto id = open(options(pkexec_launcher(fake.string())));
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), AppError::validation("已取消管理员授权，或权限请求被拒绝"));

    std::ifstream recorded(arguments_file);
    std::string executable, bridge_switch, pipe_id, kind;
    // The script echoes its arguments on one line separated by spaces, so reading word by word
    // recovers them as long as the path of the binary has no space in it.
    recorded >> executable >> bridge_switch >> pipe_id >> kind;
    EXPECT_EQ(executable, VELKANTER_BINARY);
    EXPECT_EQ(bridge_switch, "--pty-bridge");
    EXPECT_EQ(pipe_id.size(), 32u);
    EXPECT_EQ(kind, "cmd");
    const auto sockets = platform::bridge_socket_directory();
    // The recorded pipe id gives the names of the sockets this attempt used, and neither may be
    // left behind.
    EXPECT_FALSE(fs::exists(*sockets / bridge_socket_name(pipe_id, "out")));
    EXPECT_FALSE(fs::exists(*sockets / bridge_socket_name(pipe_id, "in")));
    EXPECT_TRUE(sinks_.last()->messages().empty());
  }
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

TEST_F(ElevatedTerminalTest, AlreadyElevatedOpensAnOrdinaryTerminal) {
  LocalTerminalOptions chosen = options(recording(direct_launcher()));
  // Overrides the fixture's default. An elevated terminal is still requested, but the launcher
  // must not run, which the empty pid list shows.
  chosen.already_elevated = [] { return true; };
  auto id = open(chosen);
  ASSERT_TRUE(id.has_value()) << display_app_error(id.error());
  EXPECT_TRUE(launched_.empty());
  ASSERT_TRUE(local_terminal_input(registry_, *id, "echo plain-$((1+2))\n").has_value());
  EXPECT_TRUE(sinks_.of(*id)->wait_for_output("plain-3"));
}

}  // namespace
}  // namespace velkanter::local_pty
