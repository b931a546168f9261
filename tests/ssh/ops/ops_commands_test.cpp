// The process, systemd and docker commands through the dispatcher against
// the sshd fixture: what the server's tools are asked, what comes back, and
// the checks that keep bad input from ever reaching the server.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "ssh/ops/ops_fixture.hpp"

namespace velkanter::ssh_testing {
namespace {

// The suite shares one OpsServer, while each test opens its own OpsSession on it, so whatever a
// test leaves on the server, such as the docker mode or the call log, has to be put back in SetUp.
class OpsCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a test user ops_ stays null, which is why SetUp makes its test-user check before it
    // first touches ops_.
    if (test_user()) ops_ = new OpsServer();
  }
  static void TearDownTestSuite() {
    delete ops_;
    ops_ = nullptr;
  }
  void SetUp() override {
    VELKANTER_REQUIRE_TEST_USER();
    // The mode file outlives a test, so the "empty" or "hang" of an earlier test would otherwise
    // still apply here.
    ops_->set_docker_mode("containers");
    session_ = std::make_unique<OpsSession>(*ops_);
    ASSERT_FALSE(session_->id().empty());
    ops_->clear_calls();
  }
  void TearDown() override { session_.reset(); }

  // Reads the local /proc, which works because the fixture's sshd runs on this same machine. An
  // empty text means that the process is gone.
  static bool process_alive(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // A zombie has ended too.
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
  }

  // Whether the process has set TERM to be ignored (bit 15 of SigIgn).
  static bool ignores_term(int pid) {
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("SigIgn:\t");
    if (at == std::string::npos) return false;
    // The label "SigIgn:\t" is 8 characters long and 16 hex digits follow it. SIGTERM is 15, so
    // the bit tested is 1 << 14, or 0x4000; other ignored signals, such as the HUP that nohup
    // sets, don't affect the answer.
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    return (mask & (1ull << (SIGTERM - 1))) != 0;
  }

  // A process of the test user, started through the runner; its pid.
  int start_remote(const std::string& command) {
    // All three streams are redirected so that the background process does not hold the SSH
    // channel open. nohup replaces itself with the command, so the pid from $! is the command's
    // own.
    const std::string answer = session_->run("nohup " + command + " >/dev/null 2>&1 </dev/null & echo $!");
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    // An answer such as "ok:1234\n" gives 1234: substr drops the prefix and stoi stops at the
    // newline.
    return answer.starts_with("ok:") ? std::stoi(answer.substr(3)) : -1;
  }

  static OpsServer* ops_;
  std::unique_ptr<OpsSession> session_;
};

OpsServer* OpsCommandsTest::ops_ = nullptr;

// Turns a cut name such as "velkant+" into "velkant", which can then be compared as a prefix of
// the full name. A name without the plus comes back unchanged.
std::string strip_plus(std::string user) {
  if (!user.empty() && user.back() == '+') user.pop_back();
  return user;
}

TEST_F(OpsCommandsTest, ListAndEndTheTestUsersProcesses) {
  // A busy process ranks among the listed top 120 on any machine.
  const int spinner = start_remote("sh -c 'while :; do :; done' velkanter-spin");
  // The list ranks by CPU share, which a new process earns within moments.
  Reply listed;
  // Each try overwrites `listed`, so the checks after the wait look at the very reply in which the
  // spinner was found.
  const auto listed_with_spinner = [&] {
    listed = session_->call("list_processes_detailed");
    if (!listed.success) return false;
    for (const Json& process : listed.value) {
      if (process["pid"] == spinner) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(listed_with_spinner)) << listed.value.dump();
  EXPECT_LE(listed.value.size(), 120u);
  bool found = false;
  for (const Json& process : listed.value) {
    if (process["pid"] != spinner) continue;
    found = true;
    // ps cuts long user names ("velkant+").
    EXPECT_TRUE(test_user()->name.starts_with(strip_plus(process["user"].get<std::string>())));
    EXPECT_EQ(process["command"], "sh -c while :; do :; done velkanter-spin");
    // ps may add flags after the state letter, so only the leading R (running or runnable) is
    // compared.
    EXPECT_TRUE(process["stat"].get<std::string>().starts_with("R"));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(session_->call("kill_process", {{"pid", spinner}, {"force", true}}).success);
  // A successful reply means that the signal was sent; the process ends a little later, hence the
  // polling.
  EXPECT_TRUE(eventually([&] { return !process_alive(spinner); }));

  const int sleeper = start_remote("sleep 600");
  EXPECT_TRUE(session_->call("kill_process", {{"pid", sleeper}, {"force", false}}).success);
  EXPECT_TRUE(eventually([&] { return !process_alive(sleeper); }));

  // TERM is ignored here; KILL is not.
  const int stubborn = start_remote("sh -c 'trap \"\" TERM; while :; do sleep 1; done'");
  // Until the shell has run its trap, TERM would still end it and the check that it survives would
  // fail.
  ASSERT_TRUE(eventually([&] { return ignores_term(stubborn); }));
  EXPECT_TRUE(session_->call("kill_process", {{"pid", stubborn}, {"force", false}}).success);
  // Gives TERM time to act. Checked at once, even a process about to die could still look alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(process_alive(stubborn));
  EXPECT_TRUE(session_->call("kill_process", {{"pid", stubborn}, {"force", true}}).success);
  EXPECT_TRUE(eventually([&] { return !process_alive(stubborn); }));

}

TEST_F(OpsCommandsTest, PidGuardsComeBeforeTheSession) {
  struct Case {
    Json pid;
    Json answer;
  };
  // These pids get through argument decoding and are refused by the command itself. 2147483648 is
  // 2^31, one more than a signed 32-bit pid can hold, and 4294967295 is the largest unsigned
  // 32-bit value.
  const Case cases[] = {
      {0, "禁止结束 PID <= 1 的关键系统进程"},
      {1, "禁止结束 PID <= 1 的关键系统进程"},
      {2147483648u, "进程 PID 无效"},
      {4294967295u, "进程 PID 无效"},
  };
  for (const Case& c : cases) {
    // Also for a session that does not exist.
    const Reply refused = session_->harness().call("kill_process",
                                                   {{"sessionId", "no-such-session"}, {"pid", c.pid}, {"force", true}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.value, c.answer) << c.pid;
  }
  // These fail earlier, while the arguments are decoded: negative, 2^32 and so one past the
  // unsigned range, fractional, and a string.
  for (const Json& bad : {Json(-1), Json(4294967296u), Json(2.5), Json("12")}) {
    const Reply refused = session_->call("kill_process", {{"pid", bad}, {"force", true}});
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with("invalid args `pid`")) << refused.value.dump();
  }
  // The highest valid pid is sent; signalling a process that does not exist
  // is the shell's complaint.
  const Reply highest = session_->call("kill_process", {{"pid", 2147483647}, {"force", false}});
  EXPECT_FALSE(highest.success);
  EXPECT_NE(highest.value.get<std::string>().find("No such process"), std::string::npos) << highest.value.dump();
  // The log covers systemctl, journalctl and docker only. kill is the real one, so the request
  // just above leaves no entry.
  EXPECT_EQ(ops_->calls(), std::vector<std::string>{});
}

TEST_F(OpsCommandsTest, ServicesTheirControlAndTheirJournal) {
  const Reply listed = session_->call("list_systemd_services");
  ASSERT_TRUE(listed.success) << listed.value.dump();
  // The canned lines test the parsing: a CR at the line end is dropped, runs of blanks and tabs in
  // a description become one blank, "short line only" with its three fields is left out, and
  // cron.service with four fields gets an empty description. Comparing the dump also fixes the
  // order of the keys.
  EXPECT_EQ(listed.value.dump(),
            R"j([{"unit":"sshd.service","load":"loaded","active":"active","sub":"running","description":"OpenBSD Secure Shell server"},)j"
            R"j({"unit":"broken.service","load":"loaded","active":"failed","sub":"failed","description":"A broken <b>unit</b>"},)j"
            R"j({"unit":"cron.service","load":"loaded","active":"inactive","sub":"dead","description":""}])j");
  EXPECT_TRUE(session_->call("control_systemd_service", {{"unit", "sshd.service"}, {"action", "restart"}}).success);
  EXPECT_TRUE(session_->call("control_systemd_service", {{"unit", "getty@tty1.service"}, {"action", "reload"}}).success);
  const Reply denied = session_->call("control_systemd_service", {{"unit", "denied.service"}, {"action", "stop"}});
  EXPECT_EQ(denied.value, "SSH 错误：Failed to stop denied.service: Access denied");
  const Reply journal = session_->call("read_systemd_logs", {{"unit", "sshd.service"}, {"lines", 1000}});
  // Journal text is passed on as it came, CR and markup included, unlike the parsed service list.
  EXPECT_EQ(journal.value,
            "Dec 31 10:00:00 host sshd[1]: Server listening\r\nDec 31 10:00:01 host sshd[1]: <script>x</script>\n");
  EXPECT_EQ(session_->call("read_systemd_logs", {{"unit", "empty.service"}, {"lines", 5}}).value, "-- No entries --\n");
  EXPECT_TRUE(session_->call("read_systemd_logs", {{"unit", "sshd.service"}, {"lines", 21}}).success);
  EXPECT_EQ(ops_->calls(), (std::vector<std::string>{
                               "systemctl list-units --type=service --all --no-pager --plain --no-legend",
                               "systemctl restart sshd.service",
                               "systemctl reload getty@tty1.service",
                               "systemctl stop denied.service",
                               "journalctl -u sshd.service -n 500 --no-pager",
                               "journalctl -u empty.service -n 20 --no-pager",
                               "journalctl -u sshd.service -n 21 --no-pager",
                           }));
}

TEST_F(OpsCommandsTest, ContainersTheirControlAndTheirLogs) {
  const Reply listed = session_->call("list_docker_containers");
  ASSERT_TRUE(listed.success) << listed.value.dump();
  // Rows of ps and stats are joined by container id. "web" has a stats row; "db" has none and
  // shows dashes, and as its line ends after the state, its ports are empty. The two-field line
  // "short\tline" is dropped.
  EXPECT_EQ(listed.value.dump(),
            R"j([{"id":"3f2a9c1b","name":"web","image":"nginx:1.25","status":"Up 3 hours (healthy)","state":"running",)j"
            R"j("cpu_percent":"1.25%","memory_usage":"12.5MiB / 1.9GiB","ports":"0.0.0.0:8080->80/tcp, :::8080->80/tcp"},)j"
            R"j({"id":"9c1b0000","name":"db","image":"postgres:16","status":"Exited (0) 2 days ago","state":"exited",)j"
            R"j("cpu_percent":"—","memory_usage":"—","ports":""}])j");
  EXPECT_TRUE(session_->call("control_docker_container", {{"containerId", "web"}, {"action", "restart"}}).success);
  EXPECT_EQ(session_->call("control_docker_container", {{"containerId", "missing"}, {"action", "stop"}}).value,
            "SSH 错误：Error response from daemon: No such container: missing");
  EXPECT_EQ(session_->call("read_docker_logs", {{"containerId", "web"}, {"tail", 65535}}).value,
            "container line 1\ncontainer line 2\n");
  EXPECT_EQ(session_->call("read_docker_logs", {{"containerId", "missing"}, {"tail", 0}}).value,
            "Error: No such container: missing\n");
  // The tail is limited like the journal's lines: 65535 becomes 500 and 0 becomes 20. The \t in
  // the formats is a backslash and a letter, left for docker to expand.
  EXPECT_EQ(ops_->calls(), (std::vector<std::string>{
                               "docker ps -a --format {{.ID}}\\t{{.Names}}\\t{{.Image}}\\t{{.Status}}\\t{{.State}}\\t{{.Ports}}",
                               "docker stats --no-stream --format {{.ID}}\\t{{.CPUPerc}}\\t{{.MemUsage}}",
                               "docker restart web",
                               "docker stop missing",
                               "docker logs --tail 500 web",
                               "docker logs --tail 20 missing",
                           }));
}

TEST_F(OpsCommandsTest, NoContainersRunNoStatistics) {
  ops_->set_docker_mode("empty");
  const Reply listed = session_->call("list_docker_containers");
  EXPECT_EQ(listed.value.dump(), "[]");
  // The single entry is the point: with nothing listed by ps, docker stats is not run.
  EXPECT_EQ(ops_->calls(), std::vector<std::string>{
                               "docker ps -a --format {{.ID}}\\t{{.Names}}\\t{{.Image}}\\t{{.Status}}\\t{{.State}}\\t{{.Ports}}"});
}

TEST_F(OpsCommandsTest, HangingStatisticsLeaveTheFiguresEmpty) {
  ops_->set_docker_mode("hang");
  const Reply listed = session_->call("list_docker_containers");
  ASSERT_TRUE(listed.success) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 2u);
  // "web" has figures in the "containers" mode, so its dashes here come from the statistics that
  // never arrived, while the rows from ps are kept.
  for (const Json& container : listed.value) {
    EXPECT_EQ(container["cpu_percent"], "—");
    EXPECT_EQ(container["memory_usage"], "—");
  }
  // The connection serves the next request.
  EXPECT_TRUE(session_->call("list_systemd_services").success);
}

TEST_F(OpsCommandsTest, NamesShapedLikeInjectionsNeverReachTheServer) {
  // The server shares this machine's file system, so a touch run by its shell would show up here.
  // A marker left from before would fail the last check, so it is removed first.
  const fs::path marker = "/tmp/p";
  std::error_code ignored;
  fs::remove(marker, ignored);
  struct Case {
    std::string command;
    Json arguments;
    Json answer;
  };
  // The second row has both a bad unit and a bad action, and its answer shows that the name is
  // checked first. "--all" and "-f" would be read as options by the tools. Actions must match
  // exactly, so "Restart" and "stop " with its trailing blank are refused.
  const Case cases[] = {
      {"control_systemd_service", {{"unit", "x;touch /tmp/p"}, {"action", "restart"}}, "服务名称格式无效"},
      {"control_systemd_service", {{"unit", "x;touch /tmp/p"}, {"action", "bogus"}}, "服务名称格式无效"},
      {"control_systemd_service", {{"unit", "--all"}, {"action", "stop"}}, "服务名称格式无效"},
      {"control_systemd_service", {{"unit", "sshd.service"}, {"action", "Restart"}}, "不支持的服务操作"},
      {"control_systemd_service", {{"unit", "sshd.service"}, {"action", "stop "}}, "不支持的服务操作"},
      {"read_systemd_logs", {{"unit", "$(touch /tmp/p)"}, {"lines", 20}}, "服务名称格式无效"},
      {"control_docker_container", {{"containerId", "x;touch /tmp/p"}, {"action", "stop"}}, "容器 ID 或名称格式无效"},
      {"control_docker_container", {{"containerId", "-f"}, {"action", "stop"}}, "容器 ID 或名称格式无效"},
      {"control_docker_container", {{"containerId", "web"}, {"action", "rm"}}, "不支持的容器操作"},
      {"read_docker_logs", {{"containerId", "web`touch /tmp/p`"}, {"tail", 20}}, "容器 ID 或名称格式无效"},
  };
  for (const Case& c : cases) {
    const Reply refused = session_->call(c.command, c.arguments);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.value, c.answer) << c.command << " " << c.arguments.dump();
  }
  const Reply too_many = session_->call("read_systemd_logs", {{"unit", "sshd.service"}, {"lines", 70000}});
  EXPECT_TRUE(too_many.value.get<std::string>().starts_with("invalid args `lines`")) << too_many.value.dump();
  // The two checks complement each other: the log shows a tool that was run, and the marker shows
  // a shell that ran the embedded touch even if no tool was called.
  EXPECT_EQ(ops_->calls(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace velkanter::ssh_testing
