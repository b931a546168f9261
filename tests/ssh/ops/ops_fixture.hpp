#pragma once
// A server for the monitoring and operations tests: the test user's PATH
// starts with scripts standing in for systemctl, journalctl and docker,
// which log their arguments and print canned output (tabs, CRLF, short
// lines) or fail (standard error, exit 5). ps, kill, /proc and df are the
// real ones. What docker does is chosen per test through a mode file.

#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ops/ops_runner.hpp"
#include "ssh/session_test_support.hpp"

namespace velkanter::ssh_testing {

class OpsServer {
 public:
  // `extra_config` goes after the fixture's own lines (a Match block).
  explicit OpsServer(const std::string& extra_environment = {}, StartUpFiles start_up = StartUpFiles::Skipped)
      : tools_("ops-tools"), server_(config(tools_.path(), extra_environment), "internal-sftp", start_up) {
    fs::create_directories(tools_.path() / "bin");
    fs::create_directories(tools_.path() / "log");
    ::chmod((tools_.path() / "log").c_str(), 0777);
    write_tool("systemctl", kSystemctl);
    write_tool("journalctl", kJournalctl);
    write_tool("docker", kDocker);
    set_docker_mode("containers");
  }

  Sshd& server() { return server_; }
  const fs::path& dir() const { return tools_.path(); }

  // "containers", "empty" (none listed) or "hang" (statistics never end).
  void set_docker_mode(const std::string& mode) {
    write_text(tools_.path() / "docker.mode", mode + "\n");
    ::chmod((tools_.path() / "docker.mode").c_str(), 0644);
  }

  // One line a tool run: the tool's name and its arguments, blank-separated.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream log(read_text(tools_.path() / "log" / "calls"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  void clear_calls() { fs::remove(tools_.path() / "log" / "calls"); }

  // Logins the server accepted so far: one a connection.
  std::size_t logins() const {
    const std::string log = server_.log();
    const std::regex accepted("Accepted password for ");
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), accepted),
                                                  std::sregex_iterator()));
  }

 private:
  static std::string config(const fs::path& tools, const std::string& extra_environment) {
    return "MaxSessions 10\nMatch User " + (test_user() ? test_user()->name : std::string("nobody")) +
           "\n  SetEnv PATH=" + (tools / "bin").string() + ":/usr/bin:/bin " + extra_environment + "\n";
  }

  void write_tool(const std::string& name, const std::string& body) {
    const fs::path path = tools_.path() / "bin" / name;
    write_text(path, "#!/bin/sh\nfixture=" + tools_.path().string() +
                         "\nprintf '%s\\n' \"$(basename \"$0\") $*\" >> \"$fixture/log/calls\"\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  static constexpr const char* kSystemctl = R"(case "$1" in
  list-units)
    printf 'sshd.service loaded active running OpenBSD   Secure Shell server\r\n'
    printf 'broken.service loaded failed failed A\tbroken <b>unit</b>\n'
    printf 'short line only\n'
    printf 'cron.service loaded inactive dead\n' ;;
  *)
    case "$2" in
      denied.service) echo "Failed to $1 $2: Access denied" >&2; exit 5 ;;
    esac ;;
esac
)";

  static constexpr const char* kJournalctl = R"(case "$2" in
  empty.service) echo "-- No entries --" ;;
  *) printf 'Dec 31 10:00:00 host sshd[1]: Server listening\r\nDec 31 10:00:01 host sshd[1]: <script>x</script>\n' ;;
esac
)";

  static constexpr const char* kDocker = R"(mode=$(cat "$fixture/docker.mode")
case "$1" in
  ps)
    [ "$mode" = empty ] && exit 0
    printf '3f2a9c1b\tweb\tnginx:1.25\tUp 3 hours (healthy)\trunning\t0.0.0.0:8080->80/tcp, :::8080->80/tcp\r\n'
    printf '9c1b0000\tdb\tpostgres:16\tExited (0) 2 days ago\texited\n'
    printf 'short\tline\n' ;;
  stats)
    [ "$mode" = hang ] && exec sleep 30
    printf '3f2a9c1b\t1.25%%\t12.5MiB / 1.9GiB\n' ;;
  logs)
    case "$4" in
      missing) echo "Error: No such container: missing" >&2; exit 1 ;;
      *) printf 'container line 1\ncontainer line 2\n' ;;
    esac ;;
  *)
    case "$2" in
      missing) echo "Error response from daemon: No such container: missing" >&2; exit 5 ;;
    esac ;;
esac
)";

  ScratchDir tools_;
  Sshd server_;
};

// An SSH session on that server, opened through the connect command.
class OpsSession {
 public:
  explicit OpsSession(OpsServer& ops) {
    id_ = harness_.connect_with_password(ops.server());
  }

  const std::string& id() const { return id_; }
  SessionHarness& harness() { return harness_; }

  // "ok:<answer>" or "error:<display text>".
  std::string run(const std::string& command, const std::string& input = "") {
    auto answer = run_on(harness_.state().runtime,
                         ops::run_ops_command(harness_.state().sessions, id_, command, input));
    return answer ? "ok:" + *answer : "error:" + display_app_error(answer.error());
  }

  Reply call(const std::string& name, Json arguments = Json::object()) {
    arguments["sessionId"] = id_;
    return harness_.call(name, arguments);
  }

 private:
  SessionHarness harness_;
  std::string id_;
};

}  // namespace velkanter::ssh_testing
