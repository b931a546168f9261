// Port forwards end to end, the way the page drives them: the forward
// commands through the dispatcher on a session with a real OpenSSH server,
// plain TCP clients and targets on 127.0.0.1, SOCKS5 by hand and by curl.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "forwarding/forward_connection.hpp"
#include "forwarding/forward_tuning.hpp"
#include "sessions/ssh_session.hpp"
#include "ssh/session_test_support.hpp"
#include "ssh/tcp_peers.hpp"

namespace velkanter::ssh_testing {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string port_bytes(std::uint16_t port) { return bytes({port >> 8, port & 0xff}); }

const std::string kHello = bytes({5, 1, 0});
const std::string kChosen = bytes({5, 0});
const std::string kSucceeded = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
const std::string kRefused = bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0});
// The words of the protocol for a refused request, not the library's.
const std::string kRemoteRefused = "SSH 错误：远程转发启动失败：The request was rejected by the other party";

std::string connect_ipv4(std::uint16_t port) { return bytes({5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(port); }
std::string connect_domain(const std::string& name, std::uint16_t port) {
  return bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + port_bytes(port);
}

// A target that answers only once its client has ended its stream.
class CountingServer : public LoopbackServer {
 public:
  CountingServer()
      : LoopbackServer([](int peer) {
          const std::string got = read_to_end(peer);
          write_all(peer, "got:" + std::to_string(got.size()));
        }) {}
};

// Holds a session's connection lock, as another user's channel opening or
// server request would, until released: whatever needs the lock meanwhile
// waits for it.
class HeldConnectionLock {
 public:
  HeldConnectionLock(app::AppState& state, const std::string& session_id)
      : strand_(asio::make_strand(state.runtime.executor())),
        release_(std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max())) {
    auto session = get_session(state.sessions, session_id);
    if (!session) {
      ADD_FAILURE() << "no session " << session_id;
      return;
    }
    std::promise<void> held;
    std::future<void> taken = held.get_future();
    asio::co_spawn(strand_, hold((*session)->connection, release_, std::move(held)), asio::detached);
    taken.wait();
  }
  HeldConnectionLock(const HeldConnectionLock&) = delete;
  HeldConnectionLock& operator=(const HeldConnectionLock&) = delete;
  ~HeldConnectionLock() { release(); }

  void release() {
    if (released_) return;
    released_ = true;
    asio::post(strand_, [timer = release_] { timer->cancel(); });
  }

 private:
  // The wait starts in the same turn on the strand as the lock is reported
  // held, so that a release posted after the report finds it.
  static asio::awaitable<void> hold(std::shared_ptr<forwarding::ConnectionSlot> slot,
                                    std::shared_ptr<asio::steady_timer> release, std::promise<void> held) {
    auto access = co_await slot->lock();
    held.set_value();
    asio::error_code ignored;
    co_await release->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  asio::strand<asio::io_context::executor_type> strand_;
  std::shared_ptr<asio::steady_timer> release_;
  bool released_ = false;
};

// The process may open no further descriptor while this lives.
class NoDescriptorsLeft {
 public:
  explicit NoDescriptorsLeft(int any_open_descriptor) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // The lowest free number: every one below it is taken.
    const int lowest_free = ::fcntl(any_open_descriptor, F_DUPFD, 0);
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;
  ~NoDescriptorsLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

bool connect_to(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// This process's socket listening on 127.0.0.1:port, or -1.
int listening_descriptor(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int accepting = 0;
    socklen_t length = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting) continue;
    sockaddr_in address{};
    socklen_t address_length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0) continue;
    if (address.sin_family == AF_INET && ntohs(address.sin_port) == port) return fd;
  }
  return -1;
}

struct AcceptHookReset {
  ~AcceptHookReset() { forwarding::set_accept_failure_hook(nullptr); }
};

class ForwardTest : public SshdPerSuite {
 protected:
  void SetUp() override { VELKANTER_REQUIRE_TEST_USER(); }

  static Json draft(const std::string& kind, std::uint16_t bind_port, std::uint16_t target_port,
                    const std::string& target_host = "127.0.0.1", const std::string& bind_host = "127.0.0.1") {
    return {{"kind", kind},
            {"bind_host", bind_host},
            {"bind_port", bind_port},
            {"target_host", target_host},
            {"target_port", target_port}};
  }

  Reply add(const std::string& session, const Json& rule, SessionHarness* harness = nullptr) {
    return (harness ? *harness : harness_).call("add_forward", {{"sessionId", session}, {"draft", rule}});
  }
  // The new rule's id, failing the test when it did not start.
  std::string add_started(const std::string& session, const Json& rule, SessionHarness* harness = nullptr) {
    const Reply reply = add(session, rule, harness);
    EXPECT_TRUE(reply.success) << reply.value.dump();
    if (!reply.success) return {};
    EXPECT_TRUE(reply.value["active"].get<bool>());
    return reply.value["id"].get<std::string>();
  }
  Reply command(const std::string& name, const std::string& id) { return harness_.call(name, {{"id", id}}); }

  Json view(const std::string& id, SessionHarness* harness = nullptr) {
    const Reply listed = (harness ? *harness : harness_).call("list_forwards", {{"sessionId", nullptr}});
    for (const Json& rule : listed.value) {
      if (rule["id"] == id) return rule;
    }
    return nullptr;
  }
  bool eventually_error(const std::string& id, const std::string& expected) {
    const bool seen = eventually([&] { return view(id)["error"] == expected; });
    EXPECT_TRUE(seen) << "error is " << view(id)["error"].dump() << ", wanted " << expected;
    return seen;
  }
  bool eventually_counts(const std::string& id, std::uint64_t connections, std::uint64_t sent, std::uint64_t received) {
    const bool seen = eventually([&] {
      const Json rule = view(id);
      return rule["active_connections"] == connections && rule["bytes_sent"] == sent &&
             rule["bytes_received"] == received;
    });
    EXPECT_TRUE(seen) << view(id).dump() << " wanted " << connections << "/" << sent << "/" << received;
    return seen;
  }

  SessionHarness harness_;
};

// Greets a dynamic listener and sends one request; answers the socket and
// the ten-byte reply (or what came before the stream ended).
std::pair<int, std::string> socks_request(std::uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {fd, "no listener"};
  write_all(fd, kHello);
  if (read_exactly(fd, 2) != kChosen) return {fd, "no method choice"};
  write_all(fd, request);
  return {fd, read_exactly(fd, 10)};
}

TEST_F(ForwardTest, ALocalForwardRelaysAndCountsItsBytesAsTheyFlow) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer echo;
  const std::uint16_t port = free_port();
  const Reply added = add(session, draft("local", port, echo.port(), " 127.0.0.1 ", "  "));
  ASSERT_TRUE(added.success) << added.value.dump();
  EXPECT_EQ(added.value["bind_host"], "127.0.0.1");
  EXPECT_EQ(added.value["target_host"], "127.0.0.1");
  EXPECT_EQ(added.value["session_id"], session);
  EXPECT_TRUE(added.value["error"].is_null());
  const std::string id = added.value["id"].get<std::string>();

  const int client = connect_loopback(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(write_all(client, "hello"));
  EXPECT_EQ(read_exactly(client, 5), "hello");
  // While the connection is open, its bytes already show.
  eventually_counts(id, 1, 5, 5);
  ASSERT_TRUE(write_all(client, "again!"));
  EXPECT_EQ(read_exactly(client, 6), "again!");
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(read_to_end(client), "");
  ::close(client);
  eventually_counts(id, 0, 11, 11);
  EXPECT_TRUE(view(id)["error"].is_null());
  EXPECT_EQ(harness_.call("list_forwards", {{"sessionId", "another"}}).value, Json::array());
}

TEST_F(ForwardTest, Socks5ByRawSocketsAnswersEveryRequestAsTheProtocolSays) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer echo;
  const std::uint16_t port = free_port();
  const std::string id = add_started(session, draft("dynamic", port, 0, ""));

  {  // SOCKS4: closed without a word.
    const int fd = connect_loopback(port);
    write_all(fd, bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}));
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
    eventually_error(id, "仅支持 SOCKS5 协议");
  }
  {  // Only username/password offered: no authentication all the same.
    const int fd = connect_loopback(port);
    write_all(fd, bytes({5, 1, 2}));
    EXPECT_EQ(read_exactly(fd, 2), kChosen);
    write_all(fd, connect_ipv4(echo.port()));
    EXPECT_EQ(read_exactly(fd, 10), kSucceeded);
    write_all(fd, "ping");
    EXPECT_EQ(read_exactly(fd, 4), "ping");
    ::close(fd);
  }
  for (const auto& [request, reply, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}), "SOCKS5 仅支持 CONNECT 命令"},
           {bytes({5, 1, 0, 5}), bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "不支持的 SOCKS5 地址类型"},
           {bytes({5, 1, 0, 3, 2, 0xc3, 0x28, 0, 80}), "", "无效域名"},
           {connect_domain(std::string("127.0.0.1\0.example", 18), echo.port()), "", "无效域名"},
       }) {
    auto [fd, answer] = socks_request(port, request);
    EXPECT_EQ(answer, reply);
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
    eventually_error(id, error);
  }
  {  // A client that goes at once.
    const int fd = connect_loopback(port);
    ::close(fd);
    eventually_error(id, "本地文件错误：early eof");
  }
  {  // Data right behind the request belongs to the relay.
    const int fd = connect_loopback(port);
    write_all(fd, kHello + connect_domain("localhost", echo.port()) + "early bytes");
    EXPECT_EQ(read_exactly(fd, 12), kChosen + kSucceeded);
    EXPECT_EQ(read_exactly(fd, 11), "early bytes");
    ::close(fd);
  }
  // Successes leave the last failure in place.
  EXPECT_EQ(view(id)["error"], "本地文件错误：early eof");
  EXPECT_TRUE(eventually([&] { return view(id)["active_connections"] == 0; }));
  EXPECT_EQ(view(id)["bytes_sent"], 4 + 11);
}

TEST_F(ForwardTest, CurlFetchesAPageThroughTheSocksProxy) {
  const std::string session = harness_.connect_with_password(*server_);
  LoopbackServer web([](int peer) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      const std::string piece = read_exactly(peer, 1);
      if (piece.empty()) return;
      request += piece;
    }
    const std::string body = request.substr(0, request.find(' ')) + " answered through the proxy";
    write_all(peer, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  const std::uint16_t port = free_port();
  const std::string id = add_started(session, draft("dynamic", port, 0, ""));
  const std::string page = run_shell("curl -sS --max-time 20 --socks5-hostname 127.0.0.1:" + std::to_string(port) +
                                     " http://localhost:" + std::to_string(web.port()) + "/index.html");
  EXPECT_EQ(page, "GET answered through the proxy");
  EXPECT_TRUE(eventually([&] { return view(id)["active_connections"] == 0; }));
  EXPECT_GT(view(id)["bytes_received"].get<std::uint64_t>(), 30u);
}

TEST_F(ForwardTest, HalfClosePassesBothWays) {
  const std::string session = harness_.connect_with_password(*server_);
  // The client ends its stream first and still gets the whole answer.
  CountingServer counting;
  const std::uint16_t to_counting = free_port();
  add_started(session, draft("local", to_counting, counting.port()));
  const int client = connect_loopback(to_counting);
  write_all(client, "abcdef");
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(read_to_end(client), "got:6");
  ::close(client);

  // The target ends its stream first and still gets what the client sends.
  std::promise<std::string> late;
  LoopbackServer early_closer([&late](int peer) {
    write_all(peer, "bye");
    ::shutdown(peer, SHUT_WR);
    late.set_value(read_to_end(peer));
  });
  const std::uint16_t to_closer = free_port();
  add_started(session, draft("local", to_closer, early_closer.port()));
  const int second = connect_loopback(to_closer);
  EXPECT_EQ(read_to_end(second), "bye");
  write_all(second, "after your end");
  ::shutdown(second, SHUT_WR);
  auto got = late.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get(), "after your end");
  ::close(second);
}

TEST_F(ForwardTest, ARemoteForwardBringsTheServersConnectionsToTheLocalTarget) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer echo;
  const std::uint16_t port = free_port();
  const std::string id = add_started(session, draft("remote", port, echo.port(), "localhost"));
  const int client = connect_loopback(port);
  ASSERT_GE(client, 0);
  write_all(client, "round trip");
  EXPECT_EQ(read_exactly(client, 10), "round trip");
  eventually_counts(id, 1, 10, 10);
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(read_to_end(client), "");
  ::close(client);
  eventually_counts(id, 0, 10, 10);

  const Reply stopped = command("stop_forward", id);
  ASSERT_TRUE(stopped.success);
  EXPECT_FALSE(stopped.value["active"].get<bool>());
  // Cancelled on the server: nobody listens there any more.
  EXPECT_TRUE(eventually([&] {
    const int fd = connect_loopback(port);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }));
}

// A name the server's resolver turns down without asking anyone: its first
// label is longer than a DNS label may be.
const std::string kUnresolvable = std::string(64, 'a') + ".example";

// A refused opening is the rule's failure alone: the session's shell and its
// file channel stay as they were, however many refusals come.
TEST_F(ForwardTest, RefusedOpeningsLeaveTheSessionsTerminalAndFilesAlone) {
  struct Case {
    std::string kind;
    std::uint16_t target_port;
    // One connection to the rule's port that the server's refusal ends.
    std::function<void(std::uint16_t port)> refused_connection;
  };
  const Case cases[] = {
      {"local", free_port(),
       [](std::uint16_t port) {
         const int fd = connect_loopback(port);
         write_all(fd, "x");
         EXPECT_EQ(read_to_end(fd), "");
         ::close(fd);
       }},
      {"dynamic", 0,
       [](std::uint16_t port) {
         auto [fd, answer] = socks_request(port, connect_domain(kUnresolvable, 80));
         EXPECT_EQ(answer, kRefused);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string session = harness_.connect_with_password(*server_);
    ASSERT_FALSE(session.empty());
    const std::uint16_t port = free_port();
    const std::string id = add_started(session, draft(c.kind, port, c.target_port, c.target_port ? "127.0.0.1" : ""));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      forwarding::clear_forward_error(*harness_.state().forwards.find(id));
      c.refused_connection(port);
      EXPECT_TRUE(eventually([&] { return view(id)["error"].is_string(); }));
      // The quotes keep the echoed command line from holding the answer.
      const std::string number = std::to_string(round);
      const Reply typed = harness_.call("terminal_input", {{"sessionId", session}, {"data", "echo still''" + number + "\r"}});
      EXPECT_TRUE(typed.success) << typed.value.dump();
      EXPECT_TRUE(harness_.wait_for_output(session, "still" + number)) << harness_.output_of(session);
      const Reply listed = harness_.call("list_directory", {{"sessionId", session}, {"path", "/"}});
      EXPECT_TRUE(listed.success) << listed.value.dump();
    }
    for (const Json& event : harness_.events_of(session)) EXPECT_NE(event.value("status", ""), "closed") << event.dump();
    EXPECT_TRUE(eventually([&] { return view(id)["active_connections"] == 0; }));
  }
}

TEST_F(ForwardTest, AServerThatRefusesGivesTheFailureTexts) {
  Sshd strict("PermitOpen 127.0.0.1:1\nPermitListen none\n");
  SessionHarness harness;
  const std::string session = harness.connect_with_password(strict);
  EchoServer echo;

  const std::uint16_t socks_port = free_port();
  const std::string socks = add_started(session, draft("dynamic", socks_port, 0, ""), &harness);
  auto [fd, answer] = socks_request(socks_port, connect_ipv4(echo.port()));
  EXPECT_EQ(answer, kRefused);
  ::close(fd);
  // The reply goes out before the failure is recorded.
  EXPECT_TRUE(eventually([&] {
    const Json error = view(socks, &harness)["error"];
    return error.is_string() && error.get<std::string>().starts_with("SSH 错误：");
  })) << view(socks, &harness).dump();

  const std::uint16_t local_port = free_port();
  add_started(session, draft("local", local_port, echo.port()), &harness);
  const int local = connect_loopback(local_port);
  write_all(local, "x");
  EXPECT_EQ(read_to_end(local), "");
  ::close(local);

  const Reply remote = add(session, draft("remote", free_port(), echo.port()), &harness);
  ASSERT_FALSE(remote.success);
  const std::string text = remote.value.get<std::string>();
  EXPECT_EQ(text, kRemoteRefused);
  const Json listed = harness.call("list_forwards", {{"sessionId", session}}).value;
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_FALSE(listed[2]["active"].get<bool>());
  EXPECT_EQ(listed[2]["error"], text);
}

TEST_F(ForwardTest, APortInUseFailsTheStartAndLeavesTheRuleListed) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer taken;
  const Reply added = add(session, draft("local", taken.port(), taken.port()));
  ASSERT_FALSE(added.success);
  const std::string expected =
      "本地文件错误：无法监听 127.0.0.1:" + std::to_string(taken.port()) + "：Address already in use (os error 98)";
  EXPECT_EQ(added.value, expected);
  const Json listed = harness_.call("list_forwards", {{"sessionId", session}}).value;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0]["active"].get<bool>());
  EXPECT_EQ(listed[0]["error"], expected);
  // A later start empties the error first and does not record its failure.
  const std::string id = listed[0]["id"].get<std::string>();
  EXPECT_EQ(command("start_forward", id).value, expected);
  EXPECT_TRUE(view(id)["error"].is_null());

  // An unknown session is found once the port was bound and freed again.
  const Reply orphan = add("no-such-session", draft("dynamic", free_port(), 0));
  EXPECT_EQ(orphan.value, "会话不存在或已关闭");
  EXPECT_EQ(command("start_forward", "gone").value, "端口转发规则不存在");
  EXPECT_EQ(command("remove_forward", "gone").value, nullptr);
  EXPECT_EQ(add(session, draft("local", 0, 80)).value, "绑定端口必须在 1–65535 之间");
  EXPECT_EQ(harness_.call("list_forwards", {}).value.size(), 2u);
}

TEST_F(ForwardTest, AStopDuringALiveRelayLetsTheRelayFinish) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer echo;
  // A remote rule's channels, like a local rule's connections, outlive it.
  for (const std::string kind : {"local", "remote"}) {
    SCOPED_TRACE(kind);
    const std::uint16_t port = free_port();
    const std::string id = add_started(session, draft(kind, port, echo.port()));
    const int client = connect_loopback(port);
    write_all(client, "one");
    EXPECT_EQ(read_exactly(client, 3), "one");

    const Reply stopped = command("stop_forward", id);
    ASSERT_TRUE(stopped.success);
    EXPECT_FALSE(stopped.value["active"].get<bool>());
    EXPECT_EQ(connect_loopback(port), -1);
    write_all(client, "two");
    EXPECT_EQ(read_exactly(client, 3), "two");
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(read_to_end(client), "");
    ::close(client);
    eventually_counts(id, 0, 6, 6);
    EXPECT_FALSE(view(id)["active"].get<bool>());
    // Stopping again is no error; a start right away binds the port again.
    EXPECT_TRUE(command("stop_forward", id).success);
    EXPECT_TRUE(command("start_forward", id).value["active"].get<bool>());
    const int again = connect_loopback(port);
    write_all(again, "3");
    EXPECT_EQ(read_exactly(again, 1), "3");
    ::close(again);
    EXPECT_EQ(command("remove_forward", id).value, nullptr);
    EXPECT_EQ(command("stop_forward", id).value, "端口转发规则不存在");
    EXPECT_TRUE(eventually([&] { return connect_loopback(port) == -1; }));
  }
}

TEST_F(ForwardTest, AStopWhileTheStartWaitsLeavesNothingRunning) {
  EchoServer echo;
  enum class Stop { Command, Removal, Disconnect };
  for (const std::string kind : {"local", "remote"}) {
    for (const Stop how : {Stop::Command, Stop::Removal, Stop::Disconnect}) {
      SCOPED_TRACE(kind + " stopped by " + std::to_string(static_cast<int>(how)));
      const std::string session = harness_.connect_with_password(*server_);
      const std::uint16_t port = free_port();
      std::future<Reply> adding;
      std::future<Reply> disconnecting;
      std::string id;
      {
        HeldConnectionLock held(harness_.state(), session);
        adding = std::async(std::launch::async, [&] { return add(session, draft(kind, port, echo.port())); });
        // The start has come as far as the lock: its port is bound, or its
        // target is in place for the server's channels.
        ASSERT_TRUE(eventually([&] {
          if (kind == "local") {
            const int probe = connect_loopback(port);
            if (probe >= 0) ::close(probe);
            return probe >= 0;
          }
          auto waiting = get_session(harness_.state().sessions, session);
          return waiting && (*waiting)->remote_forwards->find_for_channel("127.0.0.1", port).has_value();
        }));
        const Json listed = harness_.call("list_forwards", {{"sessionId", session}}).value;
        ASSERT_EQ(listed.size(), 1u);
        id = listed[0]["id"].get<std::string>();
        EXPECT_FALSE(listed[0]["active"].get<bool>());
        if (how == Stop::Command) {
          const Reply stopped = command("stop_forward", id);
          EXPECT_TRUE(stopped.success);
          EXPECT_FALSE(stopped.value["active"].get<bool>());
        } else if (how == Stop::Removal) {
          EXPECT_EQ(command("remove_forward", id).value, nullptr);
        } else {
          disconnecting = std::async(std::launch::async, [&] { return harness_.call("disconnect", {{"sessionId", session}}); });
          // Unregistered once its forwards were told to stop; the disconnect
          // itself waits for the lock.
          EXPECT_TRUE(eventually([&] { return !get_session(harness_.state().sessions, session); }));
        }
      }
      const Reply added = adding.get();
      if (disconnecting.valid()) {
        EXPECT_EQ(disconnecting.get().value, nullptr);
      }
      ASSERT_TRUE(added.success) << added.value.dump();
      EXPECT_FALSE(added.value["active"].get<bool>());
      EXPECT_TRUE(added.value["error"].is_null());
      // Nothing listens for the rule, here or on the server.
      EXPECT_TRUE(eventually([&] { return connect_loopback(port) == -1; }));
      if (auto open = get_session(harness_.state().sessions, session)) {
        EXPECT_FALSE((*open)->remote_forwards->find_for_channel("127.0.0.1", port));
      }
      const Json rule = view(id);
      if (how == Stop::Removal) {
        EXPECT_TRUE(rule.is_null());
        continue;
      }
      EXPECT_FALSE(rule["active"].get<bool>());
      if (how == Stop::Command) {
        // The start is over: the rule starts again as any stopped one.
        EXPECT_TRUE(command("start_forward", id).value["active"].get<bool>());
        const int client = connect_loopback(port);
        write_all(client, "back");
        EXPECT_EQ(read_exactly(client, 4), "back");
        ::close(client);
      }
      harness_.call("remove_forward", {{"id", id}});
    }
  }
}

TEST_F(ForwardTest, AListenerOutlivesAShortageOfDescriptorsAndReportsABrokenSocket) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer echo;
  const std::uint16_t port = free_port();
  const std::string id = add_started(session, draft("local", port, echo.port()));
  const AcceptHookReset reset_hook;
  std::promise<void> short_of_descriptors;
  std::atomic<bool> told{false};
  forwarding::set_accept_failure_hook([&](std::string_view rule, const asio::error_code& error) {
    if (rule == id && error.value() == EMFILE && !told.exchange(true)) short_of_descriptors.set_value();
  });

  // The connection comes while no descriptor can be had for it.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  limit_waits(client);
  {
    const NoDescriptorsLeft none_left(client);
    ASSERT_TRUE(connect_to(client, port));
    ASSERT_EQ(short_of_descriptors.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Taken once there are descriptors again.
  write_all(client, "after the shortage");
  EXPECT_EQ(read_exactly(client, 18), "after the shortage");
  ::close(client);
  EXPECT_TRUE(view(id)["active"].get<bool>());
  EXPECT_TRUE(view(id)["error"].is_null());

  // A listening socket that can accept nothing more ends the rule, and says why.
  const int listening = listening_descriptor(port);
  ASSERT_GE(listening, 0);
  ::shutdown(listening, SHUT_RD);
  EXPECT_TRUE(eventually([&] {
    const Json rule = view(id);
    return !rule["active"].get<bool>() && rule["error"] == "本地文件错误：监听已中断：Invalid argument (os error 22)";
  })) << view(id).dump();
  // A later start binds again.
  EXPECT_TRUE(command("start_forward", id).value["active"].get<bool>());
  const int again = connect_loopback(port);
  write_all(again, "new");
  EXPECT_EQ(read_exactly(again, 3), "new");
  ::close(again);
}

TEST_F(ForwardTest, ASocksClientThatStallsIsCutOffAtTheHandshakesLimit) {
  struct LimitReset {
    ~LimitReset() { forwarding::set_socks_handshake_limit(forwarding::kSocksHandshakeLimit); }
  } reset_limit;
  forwarding::set_socks_handshake_limit(std::chrono::milliseconds(200));
  const std::string session = harness_.connect_with_password(*server_);
  const std::uint16_t port = free_port();
  const std::string id = add_started(session, draft("dynamic", port, 0, ""));
  const std::shared_ptr<forwarding::ForwardRule> rule = harness_.state().forwards.find(id);
  ASSERT_TRUE(rule);
  struct Case {
    std::string sent;
    std::string answered;
  } cases[] = {
      {"", ""},
      {bytes({5}), ""},
      {kHello, kChosen},
      {kHello + bytes({5, 1, 0, 3, 9}) + "local", kChosen},
  };
  for (const Case& c : cases) {
    forwarding::clear_forward_error(*rule);
    const int fd = connect_loopback(port);
    write_all(fd, c.sent);
    // Closed by the proxy, not by the ten-second wait of the reader.
    EXPECT_EQ(read_until_closed(fd), c.answered) << c.sent.size();
    ::close(fd);
    eventually_error(id, "本地文件错误：SOCKS5 握手超时");
  }
  EXPECT_TRUE(eventually([&] { return view(id)["active_connections"] == 0; }));
}

TEST_F(ForwardTest, DisconnectStopsTheSessionsRulesAndLeavesThemListed) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer echo;
  const std::uint16_t first = free_port();
  const std::uint16_t second = free_port();
  add_started(session, draft("local", first, echo.port()));
  add_started(session, draft("dynamic", second, 0, ""));
  const std::string remote = add_started(session, draft("remote", free_port(), echo.port()));
  ASSERT_TRUE(command("stop_forward", remote).success);

  EXPECT_EQ(harness_.call("disconnect", {{"sessionId", session}}).value, nullptr);
  const Json listed = harness_.call("list_forwards", {{"sessionId", session}}).value;
  ASSERT_EQ(listed.size(), 3u);
  for (const Json& rule : listed) EXPECT_FALSE(rule["active"].get<bool>()) << rule.dump();
  EXPECT_EQ(connect_loopback(first), -1);
  EXPECT_EQ(connect_loopback(second), -1);
  EXPECT_EQ(command("start_forward", listed[0]["id"].get<std::string>()).value, "会话不存在或已关闭");
}

TEST_F(ForwardTest, ARefusedRemoteRuleOnTheSameAddressLeavesTheRunningOnesTarget) {
  const std::string session = harness_.connect_with_password(*server_);
  EchoServer echo;
  CountingServer other;
  const std::uint16_t port = free_port();
  const std::string running = add_started(session, draft("remote", port, echo.port()));
  // The server already listens there for the first rule and refuses.
  const Reply clash = add(session, draft("remote", port, other.port()));
  ASSERT_FALSE(clash.success) << clash.value.dump();
  EXPECT_EQ(clash.value, kRemoteRefused);
  const Json listed = harness_.call("list_forwards", {}).value;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[1]["active"].get<bool>());
  ASSERT_TRUE(command("stop_forward", listed[1]["id"].get<std::string>()).success);

  const int client = connect_loopback(port);
  write_all(client, "still mine");
  EXPECT_EQ(read_exactly(client, 10), "still mine");
  ::close(client);
  EXPECT_EQ(other.accepted(), 0);
  EXPECT_TRUE(view(running)["active"].get<bool>());
}

// Whether the peer has sent anything (or closed) that a read would take now.
bool readable_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

TEST_F(ForwardTest, AnOpeningTheServerIsSlowToAnswerHoldsUpNothingElse) {
  const std::string session = harness_.connect_with_password(*server_);
  // A listener whose queue is full: the server's connect to it hangs, and so
  // does its answer to our channel opening.
  const SilentListener stalled(0);
  const std::uint16_t stalled_port = stalled.port();
  const int filler = connect_loopback(stalled_port);
  ASSERT_GE(filler, 0);

  EchoServer echo;
  const std::uint16_t port = free_port();
  const std::string id = add_started(session, draft("dynamic", port, 0, ""));
  const int waiting = connect_loopback(port);
  write_all(waiting, kHello + connect_ipv4(stalled_port));
  EXPECT_EQ(read_exactly(waiting, 2), kChosen);
  EXPECT_TRUE(eventually([&] { return view(id)["active_connections"] == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto [fd, answer] = socks_request(port, connect_ipv4(echo.port()));
  EXPECT_EQ(answer, kSucceeded);
  write_all(fd, "through");
  EXPECT_EQ(read_exactly(fd, 7), "through");
  ::close(fd);
  // The first opening is still unanswered: the second went past it.
  EXPECT_FALSE(readable_now(waiting));
  EXPECT_EQ(harness_.call("disconnect", {{"sessionId", session}}).value, nullptr);
  // The pending opening ends with the connection.
  EXPECT_EQ(read_exactly(waiting, 10), kRefused);
  ::close(waiting);
  ::close(filler);
}

}  // namespace
}  // namespace velkanter::ssh_testing
