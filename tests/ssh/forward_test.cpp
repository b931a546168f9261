// Port forwards end to end, the way the page drives them: the forward
// commands through the dispatcher on a session with a real OpenSSH server,
// plain TCP clients and targets on 127.0.0.1, SOCKS5 by hand and by curl.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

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

class ForwardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test_user()) server_ = new Sshd();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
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

  static Sshd* server_;
  SessionHarness harness_;
};

Sshd* ForwardTest::server_ = nullptr;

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
  EXPECT_TRUE(text.starts_with("SSH 错误：远程转发启动失败：")) << text;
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
  const std::uint16_t port = free_port();
  const std::string id = add_started(session, draft("local", port, echo.port()));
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

  const auto started = std::chrono::steady_clock::now();
  auto [fd, answer] = socks_request(port, connect_ipv4(echo.port()));
  EXPECT_EQ(answer, kSucceeded);
  write_all(fd, "through");
  EXPECT_EQ(read_exactly(fd, 7), "through");
  ::close(fd);
  EXPECT_EQ(harness_.call("disconnect", {{"sessionId", session}}).value, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The pending opening ends with the connection.
  EXPECT_EQ(read_exactly(waiting, 10), kRefused);
  ::close(waiting);
  ::close(filler);
}

}  // namespace
}  // namespace velkanter::ssh_testing
