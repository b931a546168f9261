// The remote command runner and the metrics command on a session's
// secondary connection, against the real sshd: answers and errors, the time
// limit, the output cap, the kept connection, its renewal, and channels
// that are freed so that the server's session limit is never reached.

#include <gtest/gtest.h>

#include <chrono>

#include "ops/system_metrics.hpp"
#include "ssh/ops/ops_fixture.hpp"

namespace velkanter::ssh_testing {
namespace {

class OpsRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKANTER_REQUIRE_TEST_USER();
    ops_ = std::make_unique<OpsServer>();
    session_ = std::make_unique<OpsSession>(*ops_);
    ASSERT_FALSE(session_->id().empty());
  }
  void TearDown() override {
    session_.reset();
    ops_.reset();
  }

  // Logins beyond the terminal session's own.
  std::size_t secondary_logins() const { return ops_->logins() - 1; }

  std::unique_ptr<OpsServer> ops_;
  std::unique_ptr<OpsSession> session_;
};

TEST_F(OpsRunnerTest, AnswersAndFailuresOfCommands) {
  struct Case {
    const char* command;
    std::string answer;
    std::string input = "";
  };
  const Case cases[] = {
      {"true", "ok:"},
      {"echo hi", "ok:hi\n"},
      // The exit status comes after EOF: a command that failed is no success.
      {"echo boom >&2; exit 3", "error:SSH 错误：boom"},
      {"echo boom >&2; exit 0", "ok:"},
      {"echo out; echo err >&2; exit 1", "ok:out\n"},
      {"exit 4", "ok:"},
      {"printf 'a\\377b'", "ok:a\xEF\xBF\xBD" "b"},
      {"kill -9 $$", "ok:"},
      // Standard input is written whole and then ended, more than one
      // window's worth included.
      {"cat", "ok:a'b\\\nc", "a'b\\\nc"},
      {"wc -c", "ok:3000000\n", std::string(3000000, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(session_->run(c.command, c.input), c.answer) << c.command;
  EXPECT_EQ(secondary_logins(), 1u) << "one secondary connection serves every request";
}

TEST_F(OpsRunnerTest, TwentyRequestsInARowStayUnderTheSessionLimit) {
  for (int i = 0; i < 20; ++i) {
    // Some of them stop reading early, at the output cap.
    const std::string command = i % 5 == 4 ? "yes" : "echo run-" + std::to_string(i);
    const std::string answer = session_->run(command);
    if (i % 5 == 4) {
      ASSERT_TRUE(answer.starts_with("ok:y\ny\n")) << i << ": " << answer.substr(0, 80);
      EXPECT_LE(answer.size() - 3, ops::kOpsStdoutCap);
    } else {
      ASSERT_EQ(answer, "ok:run-" + std::to_string(i) + "\n") << i;
    }
  }
  EXPECT_EQ(secondary_logins(), 1u);
}

TEST_F(OpsRunnerTest, TheOutputCap) {
  const std::string whole = session_->run("head -c 2097152 /dev/zero | tr '\\0' a");
  EXPECT_EQ(whole.size(), 3 + ops::kOpsStdoutCap);
  // An endless output ends at the cap with what it gave, not at the time limit
  // (which would answer an error instead).
  const std::string endless = session_->run("yes");
  EXPECT_TRUE(endless.starts_with("ok:y\n"));
  EXPECT_LT(endless.size() - 3, ops::kOpsStdoutCap + 1);
  // What is kept is the stream's start without a gap; the piece that would
  // overflow is left out whole, and a piece is as large as what the channel
  // had ready, so how far below the cap it stops is not fixed.
  bool stream_start = true;
  for (std::size_t i = 3; i < endless.size(); ++i) stream_start &= endless[i] == ((i - 3) % 2 == 0 ? 'y' : '\n');
  EXPECT_TRUE(stream_start);
  EXPECT_EQ(session_->run("echo after"), "ok:after\n");
}

TEST_F(OpsRunnerTest, ACommandPastTheTimeLimitFailsAndTheConnectionStays) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(session_->run("sleep 20"), "error:SSH 错误：远程命令执行超时");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(15));
  EXPECT_LT(took, std::chrono::seconds(19));
  EXPECT_EQ(session_->run("echo next"), "ok:next\n");
  EXPECT_EQ(secondary_logins(), 1u);
}

TEST_F(OpsRunnerTest, ACutConnectionIsRenewedWithinTheRequest) {
  EXPECT_EQ(session_->run("echo first"), "ok:first\n");
  ops_->server().stop();
  ops_->server().start();
  EXPECT_EQ(session_->run("echo second"), "ok:second\n");
  EXPECT_EQ(session_->run("echo third"), "ok:third\n");
  // The first connection, and the one that replaced it (the terminal
  // session died with the server; it is not counted again).
  EXPECT_EQ(ops_->logins(), 3u);
}

TEST_F(OpsRunnerTest, UnknownSession) {
  auto answer = run_on(session_->harness().state().runtime,
                       ops::run_ops_command(session_->harness().state().sessions, "nope", "true"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), ErrorKind::SessionNotFound);
}

TEST_F(OpsRunnerTest, MetricsOfThisMachineOnTheKeptConnection) {
  const Reply first = session_->call("system_metrics");
  ASSERT_TRUE(first.success) << first.value.dump();
  const Json& metrics = first.value;
  EXPECT_EQ(metrics["hostname"], run_shell("hostname").substr(0, run_shell("hostname").size() - 1));
  EXPECT_TRUE(metrics["cpu_percent"].is_number());
  EXPECT_GT(metrics["memory_total"].get<std::uint64_t>(), 0u);
  EXPECT_GT(metrics["disk_total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(metrics["load_average"].size(), 3u);
  EXPECT_FALSE(metrics["processes"].empty());
  EXPECT_FALSE(metrics["mounts"].empty());
  std::vector<std::string> keys;
  for (const auto& [key, value] : metrics.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hostname", "system", "cpu_percent", "memory_percent", "memory_used",
                                            "memory_total", "load_average", "disk_percent", "disk_used",
                                            "disk_total", "uptime_seconds", "swap_percent", "swap_used",
                                            "swap_total", "network_receive_bytes", "network_transmit_bytes",
                                            "processes", "mounts"}));
  // A runner request in between takes the same connection.
  EXPECT_EQ(session_->run("echo between"), "ok:between\n");
  EXPECT_TRUE(session_->call("system_metrics").success);
  EXPECT_EQ(secondary_logins(), 1u);
}

TEST_F(OpsRunnerTest, ACutConnectionFailsOneMetricsPollThenConnectsAnew) {
  ASSERT_TRUE(session_->call("system_metrics").success);
  ops_->server().stop();
  ops_->server().start();
  const Reply cut = session_->call("system_metrics");
  EXPECT_FALSE(cut.success);
  EXPECT_EQ(cut.value, "SSH 错误：连接已断开，请重新连接");
  const Reply again = session_->call("system_metrics");
  EXPECT_TRUE(again.success) << again.value.dump();
  EXPECT_EQ(ops_->logins(), 3u);
}

TEST_F(OpsRunnerTest, ThirtyPollsInARowNeverExhaustTheSessions) {
  for (int i = 0; i < 30; ++i) {
    const Reply poll = session_->call("system_metrics");
    ASSERT_TRUE(poll.success) << i << ": " << poll.value.dump();
  }
  EXPECT_EQ(secondary_logins(), 1u);
}

// Whatever the machine's and the test user's start-up files hold, the
// fixture's sessions read none of them: a terminal, a command and the SFTP
// subsystem, each through the ForceCommand. A server that runs the login
// shell as a real one does reads them, which shows that the planted files
// stand where a shell looks.
TEST(OpsStartUpFiles, TheFixturesSessionsReadNoStartUpFile) {
  VELKANTER_REQUIRE_TEST_USER();
  for (const StartUpFiles start_up : {StartUpFiles::Skipped, StartUpFiles::Read}) {
    SCOPED_TRACE(start_up == StartUpFiles::Read ? "read" : "skipped");
    OpsServer ops("", start_up);
    const fs::path marks = ops.dir() / "start-up-marks";
    ops.server().plant_start_up_files(marks);
    OpsSession session(ops);
    ASSERT_FALSE(session.id().empty());
    ASSERT_TRUE(session.call("terminal_input", {{"data", "echo terminal-$((6 * 7))\r"}}).success);
    EXPECT_TRUE(session.harness().wait_for_output(session.id(), "terminal-42"))
        << session.harness().output_of(session.id());
    EXPECT_EQ(session.run("echo command"), "ok:command\n");
    const Reply listed = session.call("list_directory", {{"path", "/"}});
    EXPECT_TRUE(listed.success) << listed.value.dump();
    if (start_up == StartUpFiles::Skipped) {
      EXPECT_EQ(read_text(marks), "");
    } else {
      EXPECT_NE(read_text(marks).find("/etc/profile\n"), std::string::npos) << read_text(marks);
    }
  }
}

TEST(OpsMetricsBanner, AStartupBannerMakesTheTextIncomplete) {
  VELKANTER_REQUIRE_TEST_USER();
  ScratchDir startup("ops-banner");
  // bash run by sshd reads ~/.bashrc; this server runs the login shell as a
  // real one does, and HOME points at a home of the test's own.
  write_text(startup.path() / ".bashrc", "echo 'Welcome to the server'\n");
  ::chmod((startup.path() / ".bashrc").c_str(), 0644);
  OpsServer ops("HOME=" + startup.path().string(), StartUpFiles::Read);
  OpsSession session(ops);
  ASSERT_FALSE(session.id().empty());
  ASSERT_EQ(session.run("echo x"), "ok:Welcome to the server\nx\n") << "the banner is printed";
  const Reply poll = session.call("system_metrics");
  EXPECT_FALSE(poll.success);
  EXPECT_EQ(poll.value, "SSH 错误：服务器资源数据不完整，请确认 Linux 的 /proc 和 df 命令可用");
}

}  // namespace
}  // namespace velkanter::ssh_testing
