// The connection owner against a real OpenSSH server: commands, data in both
// directions with window pacing, the global-request queue, server-opened
// channels, channel-request replies and a lost connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ssh/ssh_support.hpp"

namespace velkanter::ssh_testing {
namespace {

using ssh::ChannelMessage;
using ssh::SshChannel;

// One server serves the whole suite, while each test gets a runtime of its own. Tests that stop
// the server, want another configuration or count its unread bytes start a separate Sshd instead
// of touching the shared one.
class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The Match block names the test user, so his logins are refused a terminal;
    // ChannelRequestRepliesHaveTheirTexts depends on that. Without a test user no server is
    // started and server_ stays null.
    if (test_user()) server_ = new Sshd("Match User " + test_user()->name + "\n  PermitTTY no\n");
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, which covers a run without a test user.
    delete server_;
    server_ = nullptr;
  }
  // Runs ahead of each body, because the bodies dereference server_, which is null when there is
  // no test user.
  void SetUp() override { VELKANTER_REQUIRE_TEST_USER(); }

  static Sshd* server_;
  AsyncRuntime runtime_{4};
};

Sshd* ConnectionTest::server_ = nullptr;

TEST_F(ConnectionTest, RunsCommandsAndSeparatesTheirStreams) {
  auto connection = connect_as_user(runtime_, *server_);
  ASSERT_TRUE(connection);
  // The doubled backslash leaves \n for the remote printf to expand, so stdout ends in a real
  // newline and stderr does not. Status 3 cannot be mistaken for a zero left over from
  // initialisation.
  auto result = run_on(runtime_, exec(connection, "printf 'hello\\n'; printf 'oops' >&2; exit 3"));
  ASSERT_TRUE(result) << display_app_error(result.error());
  EXPECT_EQ(result->out, "hello\n");
  EXPECT_EQ(result->err, "oops");
  EXPECT_EQ(result->exit_status, 3);
  EXPECT_TRUE(result->eof);

  // Several channels of one connection at once.
  auto both = run_on(runtime_, [](std::shared_ptr<ssh::SshConnection> connection) -> asio::awaitable<std::string> {
    // The connection comes in as a parameter, not a capture. A coroutine copies its parameters
    // into its own frame, while captures stay in the lambda object, which may be gone after a
    // suspension. The other coroutine lambdas here follow the same rule.
    auto first = co_await connection->open_session_channel();
    auto second = co_await connection->open_session_channel();
    if (!first || !second) co_return "open failed";
    // The sleep keeps the first channel open and quiet while the second one starts and finishes.
    if (!co_await (*first)->request_exec("sleep 0.2; echo one", "命令执行")) co_return "exec failed";
    if (!co_await (*second)->request_exec("echo two", "命令执行")) co_return "exec failed";
    // Read in the opposite order to the opening: whatever arrives for the first channel in the
    // meantime must wait on that channel and not leak into the second. The result is joined as
    // one, then two, whichever finished first.
    auto two = co_await read_all(*second);
    auto one = co_await read_all(*first);
    co_return one.out + two.out;
  }(connection));
  EXPECT_EQ(both, "one\ntwo\n");
}

TEST_F(ConnectionTest, PacesLargeTransfersInBothDirections) {
  auto connection = connect_as_user(runtime_, *server_);
  ASSERT_TRUE(connection);
  // More than the inbound limit and the window: the reader starts late, so
  // the channel must hold the server back and catch up without losing bytes.
  auto received = run_on(runtime_, [](std::shared_ptr<ssh::SshConnection> connection) -> asio::awaitable<std::size_t> {
    auto channel = co_await connection->open_session_channel();
    // Any failure turns into a count of 0, which the comparison with 8000000 below reports.
    if (!channel) co_return 0;
    if (!co_await (*channel)->request_exec("head -c 8000000 /dev/zero", "命令执行")) co_return 0;
    // Nobody reads for 400 ms although the command is already producing, so data piles up against
    // the limits before read_all drains it.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(400));
    co_await pause.async_wait(asio::use_awaitable);
    auto output = co_await read_all(*channel);
    co_return output.out.size();
  }(connection));
  // The data is all zeros, so only the length is checked: a lost or repeated block would change
  // it.
  EXPECT_EQ(received, 8000000u);

  auto counted = run_on(runtime_, [](std::shared_ptr<ssh::SshConnection> connection) -> asio::awaitable<std::string> {
    auto channel = co_await connection->open_session_channel();
    if (!channel) co_return "open failed";
    if (!co_await (*channel)->request_exec("wc -c", "命令执行")) co_return "exec failed";
    // Five million bytes in a single write call. The write has to split them up and wait for the
    // server to grant more window as wc consumes its input.
    std::string data(5000000, 'x');
    if (auto written = co_await (*channel)->write(data); !written) co_return display_app_error(written.error());
    // An empty write must succeed and add nothing; the count below stays at exactly 5000000.
    if (!co_await (*channel)->write("")) co_return "empty write failed";
    // wc prints its count only at the end of its input. Without this EOF, read_all would wait for
    // a close that does not come. Sending it ends our direction only, so the answer can still be
    // read.
    if (!co_await (*channel)->send_eof()) co_return "eof failed";
    auto output = co_await read_all(*channel);
    co_return output.out;
  }(connection));
  EXPECT_EQ(counted, "5000000\n");
}

// The client asks for AES-GCM first where the processor has AES
// instructions; a server that insists on any other cipher of the library's
// default list is still served, with data both ways.
TEST_F(ConnectionTest, AServerThatAllowsOneCipherOfTheDefaultListIsStillServed) {
  for (const std::string cipher : {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com",
                                   "aes256-ctr", "aes192-ctr", "aes128-ctr"}) {
    SCOPED_TRACE(cipher);
    // A server for each cipher. The Ciphers line leaves nothing else to agree on, so a login
    // already shows that the negotiation reached that name.
    Sshd server("Ciphers " + cipher + "\n");
    auto connection = connect_as_user(runtime_, server);
    ASSERT_TRUE(connection) << server.log();
    // tr turns the zero bytes into x, and the whole text is compared, not just its length, so a
    // wrongly decrypted block would show as well as a missing one.
    auto down = run_on(runtime_, exec(connection, "head -c 3000000 /dev/zero | tr '\\0' x"));
    ASSERT_TRUE(down) << display_app_error(down.error());
    EXPECT_EQ(down->out, std::string(3000000, 'x'));
    auto up = run_on(runtime_, [](std::shared_ptr<SshConnection> connection) -> asio::awaitable<std::string> {
      auto channel = co_await connection->open_session_channel();
      if (!channel) co_return "open failed";
      if (!co_await (*channel)->request_exec("wc -c", "命令执行")) co_return "exec failed";
      // The temporary string lives until the full expression with its co_await is finished, so it
      // outlasts the write that reads from it.
      if (auto written = co_await (*channel)->write(std::string(3000000, 'y')); !written) {
        co_return display_app_error(written.error());
      }
      if (!co_await (*channel)->send_eof()) co_return "eof failed";
      co_return (co_await read_all(*channel)).out;
    }(connection));
    EXPECT_EQ(up, "3000000\n");
  }
}

TEST_F(ConnectionTest, GlobalRequestsTakeTurnsAndForwardedChannelsArrive) {
  struct Arrival {
    std::promise<std::pair<ssh::ForwardedTcpipOpen, std::string>> promise;
  };
  // Shared by the handler, the task it spawns and this test, because the task may still hold it
  // after the test has taken the result.
  auto arrival = std::make_shared<Arrival>();
  ssh::ConnectionSettings settings = quick_settings();
  // The handler is a plain function and cannot await, so it hands the channel to a task that does
  // the reading and writing. It has to be in the settings before the connection is made, since
  // they are passed to connect.
  settings.forwarded_tcpip = [this, arrival](std::shared_ptr<ssh::SshChannel> channel, ssh::ForwardedTcpipOpen open) {
    spawn_task(
        runtime_.executor(), "回声通道",
        [](std::shared_ptr<ssh::SshChannel> channel, ssh::ForwardedTcpipOpen open,
           std::shared_ptr<Arrival> arrival) -> asio::awaitable<void> {
          // Takes just one message; the four bytes of ping are expected to arrive in it.
          ssh::ChannelMessage message = co_await channel->read();
          (void)co_await channel->write("pong");
          // Closed before the promise is set, so once the test wakes up the pong has been written
          // and the channel's close has been awaited.
          co_await channel->close();
          // A promise accepts one value and a second set_value would throw. The test makes only
          // one connection through the forward.
          arrival->promise.set_value({open, message.data});
        }(std::move(channel), std::move(open), arrival));
  };
  auto connection = connect_as_user(runtime_, *server_, settings);
  ASSERT_TRUE(connection);

  // Keepalives, a forward and a cancel at once: each must get its own reply.
  auto keepalive = std::async(std::launch::async, [&] { return run_on(runtime_, connection->send_keepalive()); });
  // Port 0 asks the server to pick a free port, and its reply carries the number. run_on blocks
  // its caller, so each request needs a thread of its own for the four to overlap.
  auto forward = std::async(std::launch::async,
                            [&] { return run_on(runtime_, connection->request_tcpip_forward("127.0.0.1", 0)); });
  // Nothing is forwarded on port 1, so this must be refused. Among requests that should succeed it
  // serves as a marker: swapped replies would show as an accepted cancel or as a forward without a
  // port.
  auto cancel = std::async(std::launch::async,
                           [&] { return run_on(runtime_, connection->cancel_tcpip_forward("127.0.0.1", 1)); });
  auto keepalive_again =
      std::async(std::launch::async, [&] { return run_on(runtime_, connection->send_keepalive()); });
  // All four results are collected before anything is asserted, so a failed check cannot return
  // while requests are still running.
  struct Outcomes {
    bool keepalive_1 = false, keepalive_2 = false, cancel_unknown_refused = false;
    std::uint16_t bound = 0;
  } outcomes;
  outcomes.keepalive_1 = static_cast<bool>(keepalive.get());
  auto bound = forward.get();
  outcomes.cancel_unknown_refused = !cancel.get();
  outcomes.keepalive_2 = static_cast<bool>(keepalive_again.get());
  // A refused forward leaves bound at 0, and the assertion below stops the test before it connects
  // to a meaningless port.
  if (bound) outcomes.bound = *bound;
  EXPECT_TRUE(outcomes.keepalive_1);
  EXPECT_TRUE(outcomes.keepalive_2);
  EXPECT_TRUE(outcomes.cancel_unknown_refused);
  ASSERT_NE(outcomes.bound, 0);

  // A client on the server's side of the forward.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order.
  address.sin_port = htons(outcomes.bound);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(client, "ping", 4), 4);
  // The future may be taken after the task has set the value, since both share a state that exists
  // from the promise's construction.
  auto future = arrival->promise.get_future();
  // Bounded, so a channel that never arrives fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [open, first_data] = future.get();
  EXPECT_EQ(open.connected_address, "127.0.0.1");
  // This is the port on the server that was connected to, so it equals the bound port and not the
  // client's own one.
  EXPECT_EQ(open.connected_port, outcomes.bound);
  EXPECT_EQ(first_data, "ping");
  char reply[8] = {};
  // The buffer holds 8 bytes for an answer of 4, so surplus data would show in the count.
  EXPECT_EQ(::read(client, reply, sizeof reply), 4);
  EXPECT_EQ(std::string(reply, 4), "pong");
  ::close(client);

  // Cancelled by the port the server chose, not by the 0 that was asked for.
  auto cancelled = run_on(runtime_, connection->cancel_tcpip_forward("127.0.0.1", outcomes.bound));
  EXPECT_TRUE(cancelled) << display_app_error(cancelled.error());
}

TEST_F(ConnectionTest, ChannelRequestRepliesHaveTheirTexts) {
  auto connection = connect_as_user(runtime_, *server_);
  ASSERT_TRUE(connection);
  auto texts = run_on(runtime_, [](std::shared_ptr<ssh::SshConnection> connection) -> asio::awaitable<std::string> {
    // The three outcomes are joined with bars, so one comparison covers both texts and their
    // order.
    std::string texts;
    auto channel = co_await connection->open_session_channel();
    if (!channel) co_return "open failed";
    // The fixture's Match block forbids terminals.
    // g++ 12 miscompiles a braced temporary inside co_await: name it.
    const ssh::PtyRequest terminal{"xterm-256color", 120, 32};
    // The refusal must leave the channel usable, because the next request goes out on the same
    // one.
    auto pty = co_await (*channel)->request_pty(terminal, "终端");
    texts += pty ? std::string("accepted") : display_app_error(pty.error());
    texts += "|";
    // The second argument is the label that ends up in the error text: SFTP gives 服务器拒绝启动SFTP,
    // just as 终端 did above.
    auto subsystem = co_await (*channel)->request_subsystem("no-such-subsystem", "SFTP");
    texts += subsystem ? std::string("accepted") : display_app_error(subsystem.error());
    texts += "|";
    // A new channel for the shell, so its acceptance does not depend on what the two refusals did
    // to the first.
    auto other = co_await connection->open_session_channel();
    if (!other) co_return "open failed";
    auto shell = co_await (*other)->request_shell("Shell");
    texts += shell ? std::string("accepted") : display_app_error(shell.error());
    co_return texts;
  }(connection));
  EXPECT_EQ(texts, "SSH 错误：服务器拒绝启动终端|SSH 错误：服务器拒绝启动SFTP|accepted");
}

TEST_F(ConnectionTest, AChannelClosedBeforeTheAnswer) {
  auto connection = connect_as_user(runtime_, *server_);
  ASSERT_TRUE(connection);
  auto channel = run_on(runtime_, connection->open_session_channel());
  ASSERT_TRUE(channel);
  // The command exits at once, so the server closes the channel soon after accepting the request.
  ASSERT_TRUE(run_on(runtime_, (*channel)->request_exec("true", "命令执行")));
  // The command ends; its EOF and close arrive unread, before any answer
  // to a request sent now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto late = run_on(runtime_, (*channel)->request_subsystem("sftp", "SFTP"));
  ASSERT_FALSE(late);
  // The text must name the early close. A refusal and a timeout have wordings of their own, and
  // neither would tell the user what happened.
  EXPECT_EQ(display_app_error(late.error()), "SSH 错误：SFTP通道在启动前关闭");
}

TEST_F(ConnectionTest, ASilentServerTimesTheReplyOut) {
  auto connection = connect_as_user(runtime_, *server_);
  ASSERT_TRUE(connection);
  auto channel = run_on(runtime_, connection->open_session_channel());
  ASSERT_TRUE(channel);
  // Frozen only after the channel is open, so the shell request is the one thing left without an
  // answer.
  server_->freeze_connections();
  const auto started = std::chrono::steady_clock::now();
  auto shell = run_on(runtime_, (*channel)->request_shell("Shell"));
  const auto waited = std::chrono::steady_clock::now() - started;
  // Thawed before the first assertion: a failing ASSERT returns at once and would leave the shared
  // server frozen for the tests that follow.
  server_->thaw_connections();
  ASSERT_FALSE(shell);
  EXPECT_EQ(display_app_error(shell.error()), "SSH 错误：Shell启动超时，请检查服务器配置");
  // The 800 ms come from quick_settings, the default of connect_as_user. The lower bound shows
  // that the limit itself ended the wait and not some earlier error.
  EXPECT_GE(waited, std::chrono::milliseconds(800));
}

TEST_F(ConnectionTest, ALostConnectionFailsEveryLaterUse) {
  Sshd own_server;
  // Only the end of the connection may settle the request below, never its
  // time limit, however slowly this machine runs.
  ssh::ConnectionSettings settings;
  settings.channel_reply_time_limit = std::chrono::minutes(5);
  auto connection = connect_as_user(runtime_, own_server, settings);
  ASSERT_TRUE(connection);
  auto channel = run_on(runtime_, connection->open_session_channel());
  ASSERT_TRUE(channel);
  // A command that is still running, so this channel is open and has nothing to read when the
  // server goes.
  ASSERT_TRUE(run_on(runtime_, (*channel)->request_exec("sleep 30", "命令执行")));

  // A reply that will never come: the server is silent, then gone.
  auto other = run_on(runtime_, connection->open_session_channel());
  ASSERT_TRUE(other);
  own_server.freeze_connections();
  // The baseline for the poll below: with zero bytes unread now, any later byte belongs to the
  // terminal request.
  ASSERT_EQ(own_server.unread_bytes(), 0u);
  // On a thread of its own, since run_on blocks until the reply is settled and this thread has to
  // stop the server meanwhile.
  auto pending = std::async(std::launch::async, [&] {
    const ssh::PtyRequest terminal{"xterm-256color", 80, 24};
    auto pty = run_on(runtime_, (*other)->request_pty(terminal, "终端"));
    return pty ? std::string("accepted") : display_app_error(pty.error());
  });
  // The request is on its way once the frozen server has bytes it has not
  // read; only then does the server go.
  ASSERT_TRUE(eventually([&] { return own_server.unread_bytes() > 0; }));
  own_server.stop();

  // A reader learns of the loss through a final Ended message and not through an error.
  auto message = run_on(runtime_, (*channel)->read());
  EXPECT_EQ(message.kind, ssh::ChannelMessage::Kind::Ended);
  const std::string pending_text = pending.get();
  // The waiting request reports a lost channel. With five minutes as its limit, a timeout text
  // could not appear here.
  EXPECT_EQ(pending_text, "SSH 错误：终端通道已断开");
  EXPECT_FALSE(connection->is_open());

  // Writing, resizing and opening must all give the same advice to reconnect, whether they start
  // from the channel or from the connection.
  auto written = run_on(runtime_, (*channel)->write("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(display_app_error(written.error()), "SSH 错误：连接已断开，请重新连接");
  auto resized = run_on(runtime_, (*channel)->change_window(100, 40));
  ASSERT_FALSE(resized);
  EXPECT_EQ(display_app_error(resized.error()), "SSH 错误：连接已断开，请重新连接");
  auto opened = run_on(runtime_, connection->open_session_channel());
  ASSERT_FALSE(opened);
  EXPECT_EQ(display_app_error(opened.error()), "SSH 错误：连接已断开，请重新连接");
  auto keepalive = run_on(runtime_, connection->send_keepalive());
  EXPECT_FALSE(keepalive);

  // The same server again on the same port takes new connections.
  own_server.start();
  // Uses the default quick settings, so the long limit above applies to the lost connection only.
  auto again = connect_as_user(runtime_, own_server);
  ASSERT_TRUE(again);
  auto output = run_on(runtime_, exec(again, "echo back"));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "back\n");

  // The lost connection's socket number may have gone to the new one:
  // letting the lost one go leaves the new one's socket alone.
  const std::weak_ptr<ssh::SshConnection> lost = connection;
  // Resets the pointer inside the result, not the result itself. With both channels and the
  // connection let go, nothing in this test keeps the lost connection alive.
  channel->reset();
  other->reset();
  connection.reset();
  // Polled, because work still finishing on the runtime may hold the last reference for a moment.
  ASSERT_TRUE(eventually([&] { return lost.expired(); }));
  auto still = run_on(runtime_, exec(again, "echo still"));
  ASSERT_TRUE(still) << display_app_error(still.error());
  EXPECT_EQ(still->out, "still\n");
}

TEST_F(ConnectionTest, KeepaliveGivesUpOnASilentServer) {
  Sshd own_server;
  ssh::ConnectionSettings settings = quick_settings();
  // Four intervals of 250 ms make one second of silence before giving up, and the 2.5 s sleep
  // after the freeze leaves more than twice that.
  settings.keepalive_interval = std::chrono::milliseconds(250);
  settings.keepalive_max_unanswered = 4;
  auto connection = connect_as_user(runtime_, own_server, settings);
  ASSERT_TRUE(connection);
  // Answered keepalives keep an idle connection open.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The connection has been idle for about four intervals, as many as the limit of unanswered
  // keepalives.
  EXPECT_TRUE(connection->is_open());
  own_server.freeze_connections();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(connection->is_open());
  own_server.thaw_connections();
}

TEST_F(ConnectionTest, TheReplyLimitIsEightSecondsByDefault) {
  Sshd own_server;
  // Settings are passed explicitly, because leaving them out would bring in the 800 ms of
  // quick_settings instead of the default under test.
  auto connection = connect_as_user(runtime_, own_server, ssh::ConnectionSettings{});
  ASSERT_TRUE(connection);
  auto channel = run_on(runtime_, connection->open_session_channel());
  ASSERT_TRUE(channel);
  own_server.freeze_connections();
  const auto started = std::chrono::steady_clock::now();
  auto shell = run_on(runtime_, (*channel)->request_shell("Shell"));
  const auto waited = std::chrono::steady_clock::now() - started;
  own_server.thaw_connections();
  ASSERT_FALSE(shell);
  EXPECT_EQ(display_app_error(shell.error()), "SSH 错误：Shell启动超时，请检查服务器配置");
  EXPECT_GE(waited, std::chrono::seconds(8));
  // Two seconds of slack above the 8 s for a slow machine, yet tight enough to notice a longer
  // default.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(ConnectionTest, AnIdleLimitEndsAQuietConnection) {
  ssh::ConnectionSettings settings = quick_settings();
  settings.inactivity_timeout = std::chrono::milliseconds(400);
  auto connection = connect_as_user(runtime_, *server_, settings);
  ASSERT_TRUE(connection);
  // Three times the 400 ms limit, with nothing sent by the test in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(connection->is_open());
}

TEST_F(ConnectionTest, DisconnectEndsTheConnection) {
  auto connection = connect_as_user(runtime_, *server_);
  ASSERT_TRUE(connection);
  auto channel = run_on(runtime_, connection->open_session_channel());
  ASSERT_TRUE(channel);
  // Once disconnect has been awaited the connection counts as closed at once; the next line checks
  // it without polling.
  run_on(runtime_, connection->disconnect("用户关闭会话"));
  EXPECT_FALSE(connection->is_open());
  // A channel opened before the disconnect gets the same ending as after a lost connection: Ended
  // for the reader, the reconnect text for the writer.
  EXPECT_EQ(run_on(runtime_, (*channel)->read()).kind, ssh::ChannelMessage::Kind::Ended);
  auto written = run_on(runtime_, (*channel)->write("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(display_app_error(written.error()), "SSH 错误：连接已断开，请重新连接");
}

}  // namespace
}  // namespace velkanter::ssh_testing
