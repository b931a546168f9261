// Local terminals on real pseudo-terminals, through the command bodies.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/app_handle.hpp"
#include "local_pty/local_terminal.hpp"
#include "local_pty/local_terminal_commands.hpp"
#include "local_pty/pty_terminal.hpp"
#include "local_pty_test_support.hpp"
#include "core/ssh_wire.hpp"

namespace velkanter::local_pty {
namespace {

using namespace velkanter::testing;
namespace fs = std::filesystem;

// The tests open real shells through the command functions, type into them and read what comes
// back through recording sinks or a headless app handle. Output arrives asynchronously, so they
// wait for a marker or poll up to a deadline. Markers are written so that the terminal's echo of
// the typed command does not match them. A terminal whose shell has ended stays registered until
// it is disconnected, and it reports "closed" both for the end of its output and for the
// disconnect; the clean-up relies on that pair.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A zombie counts as gone: nobody may be left to reap an orphan here.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the program name, which stands in parentheses and may contain some
  // itself, so the last one is sought. In "123 (sleep) S 1" it is at index 10 and the state at 12.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Holds the registry, the sinks and a home directory for each test. Terminals opened through
// `open` are disconnected in TearDown; a test that calls the command directly cleans up by itself.
class LocalTerminalTest : public ::testing::Test {
 protected:
  // The shells start in a directory of their own, with a quiet prompt.
  void SetUp() override {
    // The process id in the name keeps test programs running side by side out of each other's
    // directory.
    home_ = fs::temp_directory_path() / ("velkanter-pty-home-" + std::to_string(::getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override {
    // All terminals are told to close before any is waited for, so their shutdowns overlap. The
    // directory goes last, when the shells that may be using it have had time to end.
    for (const std::string& id : opened_) (void)local_terminal_disconnect(registry_, id);
    for (const std::string& id : opened_) {
      if (auto sink = sinks_.of(id)) sink->wait_for_closed(2, 5s);
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // Opens an ordinary terminal and records its id. On failure it marks the test as failed and
  // returns an empty id without stopping the caller.
  std::string open(LocalShell shell = LocalShell::Cmd) {
    auto id = open_local_terminal(registry_, shell, false, sinks_.factory());
    EXPECT_TRUE(id.has_value()) << (id ? "" : display_app_error(id.error()));
    if (!id) return {};
    opened_.push_back(*id);
    return *id;
  }

  void type(const std::string& id, const std::string& text) {
    ASSERT_TRUE(local_terminal_input(registry_, id, text).has_value());
  }

  LocalTerminalRegistry registry_;
  RecordingSinks sinks_;
  fs::path home_;
  ScopedEnv no_profile_{"USERPROFILE", nullptr};
  ScopedEnv quiet_prompt_{"PS1", "$ "};
  std::vector<std::string> opened_;
};

TEST_F(LocalTerminalTest, EchoRoundTripReachesThePageAsSessionEvents) {
  HeadlessAppHandle handle;
  auto id = open_local_terminal(registry_, LocalShell::Cmd, false, session_event_sinks(handle));
  ASSERT_TRUE(id.has_value()) << display_app_error(id.error());
  EXPECT_EQ(id->rfind("local-", 0), 0u);
  // "local-" has 6 characters and the UUID 36.
  EXPECT_EQ(id->size(), 42u);
  EXPECT_EQ(local_terminal_status(registry_, *id).value(), "connected");

  ASSERT_TRUE(local_terminal_input(registry_, *id, "echo pty-$((40+2))\n").has_value());
  // Each event carries its own base64 text, so events are decoded one by one and then joined. The
  // marker may be spread over two of them.
  const auto decoded_output = [&] {
    std::string all;
    for (const auto& event : handle.events()) {
      if (event.payload["kind"] == "output") {
        all += *wire::decode_base64(event.payload["data"].get<std::string>());
      }
    }
    return all;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (decoded_output().find("pty-42") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(decoded_output().find("pty-42"), std::string::npos);

  // "connected" comes first: the reader starts only after it.
  const auto events = handle.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, "session-event");
  // Comparing the serialised text also fixes the order of the keys and requires the message to be
  // present as null.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"kind":"status","session_id":")" + *id + R"(","status":"connected","message":null})");
  for (const auto& event : events) EXPECT_EQ(event.name, "session-event");

  // The handle must outlive the reader, which publishes the last "closed".
  ASSERT_TRUE(local_terminal_disconnect(registry_, *id).has_value());
  // One "closed" comes from the disconnect and one from the reader. This id is not in the
  // fixture's list, so the test has to wait for both itself before the handle goes out of scope.
  const auto closed_count = [&] {
    const auto all = handle.events();
    return std::count_if(all.begin(), all.end(), [](const EmittedEvent& e) {
      return e.payload["kind"] == "status" && e.payload["status"] == "closed";
    });
  };
  const auto close_deadline = std::chrono::steady_clock::now() + 10s;
  while (closed_count() < 2 && std::chrono::steady_clock::now() < close_deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(closed_count(), 2);
}

TEST_F(LocalTerminalTest, LargeOutputArrivesWholeInMessagesOfAtMostOneRead) {
  const std::string id = open();
  auto sink = sinks_.of(id);
  // More than one read's worth, so that the output is cut into messages.
  const std::size_t count = kPtyReadChunk + kPtyReadChunk / 2;
  // The letters come from zero bytes turned into "x". The bare `echo` ends their line, and the
  // marker after it shows that all of them have been sent.
  type(id, "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' x; echo; echo done-$((1+1))\n");
  ASSERT_TRUE(sink->wait_for_output("done-2"));
  const std::string output = sink->output();
  // At least, not exactly: the echoed command line contains an "x" of its own.
  EXPECT_GE(static_cast<std::size_t>(std::count(output.begin(), output.end(), 'x')), count);
  std::size_t output_messages = 0;
  for (const auto& message : sink->messages()) {
    if (message.is_status) continue;
    ++output_messages;
    EXPECT_LE(message.bytes.size(), kPtyReadChunk);
    EXPECT_FALSE(message.bytes.empty());
  }
  // One and a half reads' worth cannot fit into a single message of at most one read.
  EXPECT_GE(output_messages, 2u);
}

// The results match keeping the low 16 bits as a signed number and then raising it to at least 20
// columns and 5 rows. 70000 becomes 4464 and 65543 becomes 7, while 40000 and 32768 turn negative
// and end at the minimum.
TEST(LocalTerminalSizeTest, ClampTable) {
  struct Case {
    std::uint32_t columns, rows;
    TerminalSize expected;
  } const cases[] = {
      {10, 3, {20, 5}},       {300, 80, {300, 80}},  {21, 6, {21, 6}},
      {20, 5, {20, 5}},       {40000, 40, {20, 40}}, {70000, 40, {4464, 40}},
      {120, 65536 + 7, {120, 7}}, {0, 0, {20, 5}},   {32767, 32768, {32767, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_terminal_size(c.columns, c.rows), c.expected) << c.columns << "x" << c.rows;
  }
}

TEST_F(LocalTerminalTest, ResizeIsSeenByTheShell) {
  const std::string id = open();
  auto sink = sinks_.of(id);
  // A zero in either direction is dropped by the command before any clamping, so the size stays at
  // 100 by 40; the clamp alone would have made it 20 by 50. The expected text has rows first, as
  // `stty` prints them.
  struct Step {
    std::uint32_t columns, rows;
    const char* expected;
  } const steps[] = {
      {100, 40, "40 100"},
      {0, 50, "40 100"},  // zero changes nothing
      {10, 3, "5 20"},
      {70000, 40, "40 4464"},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(local_terminal_resize(registry_, id, step.columns, step.rows).has_value());
    // Measured anew for each step, since the second step expects the same text that the first has
    // already produced.
    const std::size_t before = sink->output().size();
    type(id, "stty size\n");
    EXPECT_TRUE(sink->wait_for_new_output(before, std::string(step.expected) + "\r\n"))
        << step.columns << "x" << step.rows << " gave: " << sink->output().substr(before);
  }
}

TEST_F(LocalTerminalTest, ShellStartsInTheProfileDirectoryWithItsTerminalType) {
  ScopedEnv profile("USERPROFILE", home_.c_str());
  const std::string id = open();
  auto sink = sinks_.of(id);
  // The typed line holds only `$(pwd)` and `$TERM`, so the expanded path and type can come only
  // from the shell.
  type(id, "echo \"[$(pwd)] [$TERM]\"\n");
  EXPECT_TRUE(sink->wait_for_output("[" + home_.string() + "] [xterm-256color]")) << sink->output();
}

TEST_F(LocalTerminalTest, ShellExitIsReportedOnceAndTheTerminalStaysUntilDisconnect) {
  const std::string id = open();
  auto sink = sinks_.of(id);
  // `sed` wraps the pid in letters. The typed line has "PID&END" without digits, so the pattern
  // below matches only the real output.
  type(id, "echo \"$$\" | sed 's/.*/PID&END/'\n");
  const auto pid = sink->wait_for_match("PID([0-9]+)END");
  ASSERT_TRUE(pid.has_value());
  const pid_t shell_pid = std::stoi(*pid);

  type(id, "exit\n");
  ASSERT_TRUE(sink->wait_for_closed(1));
  // Gives a mistaken second report time to show up before the list is compared.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sink->closed_messages(), (std::vector<std::optional<std::string>>{"本地终端已退出"}));
  // The shell is gone, but the entry is not: the status tells of the registration.
  EXPECT_EQ(local_terminal_status(registry_, id).value(), "connected");

  ASSERT_TRUE(local_terminal_disconnect(registry_, id).has_value());
  // Reaped by the close: the pid names no process, not even a zombie.
  EXPECT_EQ(::kill(shell_pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  // The disconnect adds a "closed" without a message, which sets it apart from the one for the
  // shell's own exit.
  EXPECT_EQ(sink->closed_messages(),
            (std::vector<std::optional<std::string>>{"本地终端已退出", std::nullopt}));

  EXPECT_EQ(local_terminal_disconnect(registry_, id).error(), AppError::session_not_found());
  EXPECT_EQ(local_terminal_input(registry_, id, "x").error(), AppError::session_not_found());
  EXPECT_EQ(local_terminal_status(registry_, id).error(), AppError::session_not_found());
  EXPECT_FALSE(is_local_terminal(registry_, id));
}

TEST_F(LocalTerminalTest, PastedInputArrivesWhole) {
  const std::string id = open();
  auto sink = sinks_.of(id);
  std::string paste;
  // 700 lines of 100 bytes each, newline included, give the 70000 that `wc` must count. The
  // control-D after the last newline ends its input.
  for (int line = 0; line < 700; ++line) paste += std::string(99, 'a') + "\n";
  type(id, "wc -c\n" + paste + "\x04");
  EXPECT_TRUE(sink->wait_for_output("70000\r\n"));
}

// A caller may still hold the terminal when it is taken out of the registry. Input is then
// refused, a resize succeeds without effect, and another close must do no harm.
TEST_F(LocalTerminalTest, AReferenceHeldPastDisconnectRefusesInputAndIgnoresResize) {
  const std::string id = open();
  auto held = get_local_terminal(registry_, id);
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(local_terminal_disconnect(registry_, id).has_value());
  EXPECT_EQ(write_local_input(**held, "echo\n").error(), AppError::session_not_found());
  EXPECT_TRUE(resize_local_terminal(**held, 100, 40).has_value());
  close_local_terminal(**held);
}

TEST_F(LocalTerminalTest, DisconnectEndsTheShellAndItsProcessGroup) {
  const std::string id = open();
  auto sink = sinks_.of(id);
  // Without job control the job stays in the shell's own process group.
  type(id, "set +m; sleep 30 & echo \"$!\" | sed 's/.*/BG&END/'\n");
  const auto job = sink->wait_for_match("BG([0-9]+)END");
  ASSERT_TRUE(job.has_value());
  // The job would sleep for 30 seconds, well beyond the 5 allowed below, so its end within that
  // time must come from the disconnect.
  const pid_t background = std::stoi(*job);

  ASSERT_TRUE(local_terminal_disconnect(registry_, id).has_value());
  ASSERT_TRUE(sink->wait_for_closed(2));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The job is the shell's child and not ours, so it cannot be waited for here; its entry in /proc
  // is polled instead.
  while (process_alive(background) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(process_alive(background));
}

TEST_F(LocalTerminalTest, AProgramThatCannotStartFailsAtOnceAndLeavesNothing) {
  const fs::path not_a_program = home_ / "not-a-program";
  std::ofstream(not_a_program) << "\x7f" "garbage";
  fs::permissions(not_a_program, fs::perms::owner_all);
  // A missing program, an executable file in no known format, and a good shell whose start
  // directory is missing. Each must fail in the open call itself, with the system's own error
  // text.
  struct Case {
    const char* shell;
    const char* home;
    std::string expected;
  } const cases[] = {
      {"/nonexistent/velkanter-shell", nullptr,
       "启动本地终端失败：No such file or directory (os error 2)"},
      {not_a_program.c_str(), nullptr, "启动本地终端失败：Exec format error (os error 8)"},
      {"/bin/sh", "/nonexistent/velkanter-home",
       "启动本地终端失败：No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    ScopedEnv shell("SHELL", c.shell);
    // Rows without a home get the fixture's directory, which exists, so that only the program can
    // be at fault.
    ScopedEnv home("HOME", c.home ? c.home : home_.c_str());
    // The count includes the descriptor used for listing the directory, but does so both times, so
    // the comparison holds. A difference would mean that the failed start left a descriptor open.
    const std::size_t descriptors = open_descriptor_count();
    // The Wsl kind runs the program named by SHELL, which lets each row choose what is started.
    auto id = open_local_terminal(registry_, LocalShell::Wsl, false, sinks_.factory());
    ASSERT_FALSE(id.has_value()) << c.shell;
    EXPECT_EQ(id.error(), AppError::io(c.expected)) << display_app_error(id.error());
    EXPECT_EQ(open_descriptor_count(), descriptors) << c.shell;
    EXPECT_TRUE(sinks_.last()->messages().empty());
  }
}

TEST(LocalTerminalIdTest, IdsAreLocalPrefixedVersion4Uuids) {
  // The fixed 4 is the UUID version, and the class [89ab] holds the digits that its variant bits
  // allow.
  const std::regex form("local-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = new_local_session_id();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_EQ(first.size(), 42u);
  EXPECT_NE(new_local_session_id(), first);

  LocalTerminalRegistry registry;
  // Cuts off the 6 characters of "local-"; the UUID alone must not be accepted as an id.
  const std::string bare = first.substr(6);
  EXPECT_FALSE(is_local_terminal(registry, first));
  EXPECT_EQ(local_terminal_status(registry, bare).error(), AppError::session_not_found());
  EXPECT_EQ(local_terminal_resize(registry, first, 80, 24).error(), AppError::session_not_found());
  // A zero size succeeds before any look-up.
  EXPECT_TRUE(local_terminal_resize(registry, first, 0, 24).has_value());
}

TEST(LocalShellTest, KindsAndWhatTheyRun) {
  EXPECT_EQ(parse_local_shell("power_shell"), LocalShell::PowerShell);
  EXPECT_EQ(parse_local_shell("cmd"), LocalShell::Cmd);
  EXPECT_EQ(parse_local_shell("wsl"), LocalShell::Wsl);
  // Names are matched exactly, so a different case or a hyphen in place of the underscore is
  // refused.
  for (const char* other : {"Cmd", "power-shell", "WSL", "", "bash"}) {
    EXPECT_FALSE(parse_local_shell(other).has_value()) << other;
  }
  EXPECT_EQ(shell_command(LocalShell::Cmd).program, "/bin/sh");
  {
    ScopedEnv shell("SHELL", "/bin/bash");
    const ShellCommand wsl = shell_command(LocalShell::Wsl);
    EXPECT_EQ(wsl.program, "/bin/bash");
    EXPECT_EQ(wsl.arguments, std::vector<std::string>{"-l"});
    const ShellCommand power_shell = shell_command(LocalShell::PowerShell);
    // Whether pwsh is installed depends on the machine, so both outcomes are covered. Without it
    // the user's shell is run, here with no arguments, unlike the login shell of the Wsl kind.
    if (probe_pwsh()) {
      EXPECT_EQ(power_shell.program, "pwsh");
      EXPECT_EQ(power_shell.arguments, std::vector<std::string>{"-NoLogo"});
    } else {
      EXPECT_EQ(power_shell.program, "/bin/bash");
      EXPECT_TRUE(power_shell.arguments.empty());
    }
  }
}

}  // namespace
}  // namespace velkanter::local_pty
