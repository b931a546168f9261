// Terminal sessions end to end, the way the page drives them: connect and
// connect_saved through the dispatcher against a real OpenSSH server, the
// output and status events on a recording sink, input, resize, disconnect,
// the failures of opening, floods through a slow page and one that stops, the secondary
// connection and server-opened forward channels.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/output_flow.hpp"
#include "platform/random.hpp"
#include "sessions/secondary_connection.hpp"
#include "sessions/ssh_session.hpp"
#include "ssh/private_keyring.hpp"
#include "ssh/session_test_support.hpp"
#include "ssh/tcp_peers.hpp"
#include "store/workbench.hpp"

namespace velkanter::ssh_testing {
namespace {

// What the test account's shell shows when it is ready for a command. Tests wait for it before
// typing, so that input does not race the start of the shell.
constexpr const char* kPrompt = "$ ";

// Every test gets a new harness_, and with it an empty data directory, because gtest builds a
// fixture object per test. The server comes from the base class, so a test that changes a server's
// configuration or keys starts one of its own.
class TerminalSessionTest : public SshdPerSuite {
 protected:
  // The requirement comes first because the connect arguments dereference test_user().
  void SetUp() override {
    VELKANTER_REQUIRE_TEST_USER();
    profile_ = password_profile(*server_);
    harness_.add_profile(profile_);
  }

  // The host key is a parameter so that a test can confirm a wrong one. By default neither the key
  // nor the password is to be stored, which keeps tests independent of known_hosts and the
  // keyring.
  Json connect_arguments(const std::string& host_key, bool remember = false, bool save_password = false) const {
    return {{"profileId", profile_.id},
            {"hostKey", host_key},
            {"remember", remember},
            {"password", test_user()->password},
            {"savePassword", save_password}};
  }

  // A session on the fixture's server, its prompt already shown.
  std::string open_session(SessionHarness& harness, const Sshd& server) {
    // Uses the id of profile_ even when another harness or server is passed, so that harness must
    // already hold a profile with this id that points at `server`. A failure is recorded and
    // yields an empty id, which callers must check before going on.
    const Json arguments = {{"profileId", profile_.id},
                            {"hostKey", server.host_key_text("ssh-ed25519")},
                            {"remember", false},
                            {"password", test_user()->password},
                            {"savePassword", false}};
    const Reply reply = harness.call("connect", arguments);
    if (!reply.success) {
      ADD_FAILURE() << "connect failed: " << reply.value.dump() << "\n" << server.log();
      return {};
    }
    const std::string id = reply.value.get<std::string>();
    EXPECT_TRUE(harness.wait_for_output(id, kPrompt)) << harness.output_of(id);
    return id;
  }

  // Answers "ok" or the dumped error, so that one comparison covers both outcomes. A dumped error
  // text keeps its JSON quotes, and expected strings must contain them.
  std::string input(SessionHarness& harness, const std::string& id, const std::string& data) {
    const Reply reply = harness.call("terminal_input", {{"sessionId", id}, {"data", data}});
    return reply.success ? "ok" : reply.value.dump();
  }

  SessionHarness harness_;
  store::ConnectionProfile profile_;
};

// Keeps the order of emission, including statuses that occur more than once.
std::vector<Json> statuses(const std::vector<Json>& events) {
  std::vector<Json> found;
  for (const Json& event : events) {
    if (event["kind"] == "status") found.push_back(event);
  }
  return found;
}

// The first event is the command's own "connected", and it is the only one.
void expect_connected_once_then_output(const std::vector<Json>& events) {
  ASSERT_FALSE(events.empty());
  // Dumps are compared so that the member order and the null message are checked as well. The
  // session id is taken from the event itself, so this line says nothing about which session it
  // belongs to.
  EXPECT_EQ(events.front().dump(),
            Json({{"kind", "status"}, {"session_id", events.front()["session_id"]}, {"status", "connected"},
                  {"message", nullptr}})
                .dump());
  int connected = 0;
  // Output events have no "status" member; the default of "" lets them count as zero.
  for (const Json& event : events) connected += event.value("status", "") == "connected";
  EXPECT_EQ(connected, 1);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1]["kind"], "output");
}

TEST_F(TerminalSessionTest, ConnectRemembersTheKeyAndConnectSavedUsesItWithTheSavedPassword) {
  VELKANTER_REQUIRE_KEYRING();
  const std::string key = server_->host_key_text("ssh-ed25519");
  // Asks for both the key and the password to be stored. The later connect_saved passes neither,
  // so it can only succeed with what this call left in known_hosts and the keyring.
  const Reply first = harness_.call("connect", connect_arguments(key, true, true));
  ASSERT_TRUE(first.success) << first.value.dump() << server_->log();
  const std::string first_id = first.value.get<std::string>();
  // The length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first_id.size(), 36u);
  EXPECT_TRUE(harness_.wait_for_output(first_id, kPrompt));
  expect_connected_once_then_output(harness_.events_of(first_id));
  EXPECT_EQ(read_text(harness_.dir() / "known_hosts"),
            "[127.0.0.1]:" + std::to_string(server_->port()) + " " + key + "\n");

  const Reply saved = harness_.call("connect_saved", {{"profileId", profile_.id}, {"timeoutSecs", nullptr}});
  ASSERT_TRUE(saved.success) << saved.value.dump();
  const std::string saved_id = saved.value.get<std::string>();
  EXPECT_NE(saved_id, first_id);
  EXPECT_TRUE(harness_.wait_for_output(saved_id, kPrompt));
  expect_connected_once_then_output(harness_.events_of(saved_id));
  EXPECT_EQ(input(harness_, saved_id, "echo hi\r"), "ok");
  EXPECT_TRUE(harness_.wait_for_output(saved_id, "hi\r\n")) << harness_.output_of(saved_id);
  // Each session's output reaches only its own events.
  EXPECT_EQ(harness_.output_of(first_id).find("echo hi"), std::string::npos);

  for (const std::string& id : {first_id, saved_id}) {
    EXPECT_TRUE(harness_.call("disconnect", {{"sessionId", id}}).success);
  }
}

TEST_F(TerminalSessionTest, DiscoverHostKeyAnswersTheRecordAsAnObject) {
  const Reply reply = harness_.call("discover_host_key", {{"profileId", profile_.id}});
  ASSERT_TRUE(reply.success) << reply.value.dump();
  // Joins the names in the order they come, so that a missing, added or moved member shows up in a
  // single comparison.
  std::string members;
  for (const auto& [name, value] : reply.value.items()) members += name + ",";
  EXPECT_EQ(members, "code,algorithm,fingerprint,host_key,changed,previous_fingerprint,");
  EXPECT_EQ(reply.value["code"], "host_key_confirmation");
  const std::string algorithm = reply.value["algorithm"].get<std::string>();
  // The algorithm is whatever the connection settled on, so the expected key is looked up by the
  // answer's own algorithm and not by a fixed one.
  EXPECT_EQ(reply.value["host_key"], server_->host_key_text(algorithm));
  // This harness has never stored a key for the server, so there is no earlier fingerprint to
  // report.
  EXPECT_EQ(reply.value["previous_fingerprint"], nullptr);
  EXPECT_EQ(harness_.call("discover_host_key", {{"profileId", "nope"}}).value, "连接配置不存在");
}

TEST_F(TerminalSessionTest, InputAndResizeReachTheShellAndDisconnectEndsTheSession) {
  const std::string id = open_session(harness_, *server_);
  ASSERT_FALSE(id.empty());
  const Reply status = harness_.call("session_status", {{"sessionId", id}});
  EXPECT_EQ(status.value, "connected");

  EXPECT_EQ(input(harness_, id, "echo hi\r"), "ok");
  EXPECT_TRUE(harness_.wait_for_output(id, "hi\r\n"));
  const Reply resized = harness_.call("terminal_resize", {{"sessionId", id}, {"columns", 100}, {"rows", 40}});
  EXPECT_TRUE(resized.success) << resized.value.dump();
  EXPECT_EQ(input(harness_, id, "stty size\r"), "ok");
  // stty prints rows before columns, the reverse of the order in the call: 100 columns and 40 rows
  // read "40 100".
  EXPECT_TRUE(harness_.wait_for_output(id, "40 100\r\n")) << harness_.output_of(id);
  // Multi-byte text goes through unchanged, and empty input sends nothing.
  EXPECT_EQ(input(harness_, id, ""), "ok");
  EXPECT_EQ(input(harness_, id, "printf '%s\\n' caf\u00e9 | od -An -tx1\r"), "ok");
  // The bytes are shown in hex: 63 61 66 for "caf", c3 a9 for the accented letter in UTF-8, 0a for
  // the line feed of printf. The echoed command holds no such text, so only the command's own
  // output can match.
  EXPECT_TRUE(harness_.wait_for_output(id, "63 61 66 c3 a9 0a")) << harness_.output_of(id);

  const Reply closed = harness_.call("disconnect", {{"sessionId", id}});
  ASSERT_TRUE(closed.success) << closed.value.dump();
  EXPECT_EQ(closed.value, nullptr);
  // Ours without a message, and the pump's when the shell channel ends.
  ASSERT_TRUE(eventually([&] { return statuses(harness_.events_of(id)).size() == 3; }));
  // The two closing events come from different places and may arrive in either order, so they are
  // counted by message and not looked up by position.
  int quiet_closed = 0;
  int remote_closed = 0;
  for (const Json& event : statuses(harness_.events_of(id))) {
    if (event["status"] != "closed") continue;
    quiet_closed += event["message"].is_null();
    remote_closed += event["message"] == "远端会话已关闭";
  }
  EXPECT_EQ(quiet_closed, 1);
  EXPECT_EQ(remote_closed, 1);
  // Reason 11 and the description, which the server logs with its bytes
  // escaped in octal.
  std::string escaped;
  // Three octal digits a byte: the top two bits, then three, then three. The first byte, 0xe7 or
  // 231, gives 3, 4 and 7, which is "\347".
  for (unsigned char byte : std::string("用户关闭会话")) {
    escaped += "\\" + std::to_string(byte >> 6) + std::to_string((byte >> 3) & 7) + std::to_string(byte & 7);
  }
  EXPECT_TRUE(eventually([&] { return server_->log().find(":11: " + escaped + "\r\n") != std::string::npos; }))
      << server_->log();

  // After disconnect the id is no longer registered, so each command that looks it up has to give
  // this same answer, a second disconnect included.
  const std::string gone = "\"会话不存在或已关闭\"";
  EXPECT_EQ(harness_.call("disconnect", {{"sessionId", id}}).value.dump(), gone);
  EXPECT_EQ(harness_.call("session_status", {{"sessionId", id}}).value.dump(), gone);
  EXPECT_EQ(input(harness_, id, "x"), gone);
  EXPECT_EQ(harness_.call("terminal_resize", {{"sessionId", id}, {"columns", 80}, {"rows", 24}}).value.dump(), gone);
  // A zero size is nothing to do, so nothing is looked up.
  EXPECT_TRUE(harness_.call("terminal_resize", {{"sessionId", id}, {"columns", 0}, {"rows", 24}}).success);
}

TEST_F(TerminalSessionTest, InputAndResizeKeepTheOrderTheyWereSentIn) {
  const std::string id = open_session(harness_, *server_);
  ASSERT_FALSE(id.empty());
  // Sent without waiting for the answers, as the page does while typing:
  // the bytes arrive in the order sent, and the last size sent is the one
  // that stays.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    int answers = 0;
  };
  // Shared with the sink, because answers can still arrive after a failed ASSERT has left the
  // test; a plain local would be gone by then.
  auto pending = std::make_shared<Pending>();
  // Counts answers whether they succeeded or failed. What was really delivered is judged later,
  // from the file and the final terminal size.
  AnswerSink sink = [pending](bool, Json) {
    std::lock_guard lock(pending->mutex);
    ++pending->answers;
    pending->done.notify_all();
  };
  const fs::path file = fs::temp_directory_path() / ("velkanter-order-" + id);
  // The marker is printed after the shell has put the terminal back into
  // line mode for the command; keys sent before that would reach cat raw.
  EXPECT_EQ(input(harness_, id, "echo READ\"\"Y; cat > " + file.string() + "\r"), "ok");
  // The quotes in the typed command split the marker, so the terminal's echo does not contain
  // READY followed by a line end. Only the output of echo can end this wait.
  ASSERT_TRUE(harness_.wait_for_output(id, "READY\r\n")) << harness_.output_of(id);
  std::vector<std::pair<std::string, Json>> calls;
  std::string expected;
  // Alternates text and resizes, so that a resize overtaking another would leave a wrong final
  // size. The last round sets 60 + 39 = 99 columns.
  for (int round = 0; round < 40; ++round) {
    calls.push_back({"terminal_input", {{"sessionId", id}, {"data", std::to_string(round) + ","}}});
    calls.push_back({"terminal_resize", {{"sessionId", id}, {"columns", 60 + round}, {"rows", 30}}});
    expected += std::to_string(round) + ",";
  }
  // The carriage return ends the line, which the terminal hands to cat as a line feed. Ctrl+D on
  // the then empty line is the end of file. Without the return it would only pass on the pending
  // text, and cat would swallow the stty command that follows.
  calls.push_back({"terminal_input", {{"sessionId", id}, {"data", "\r\x04"}}});
  calls.push_back({"terminal_input", {{"sessionId", id}, {"data", "stty size\r"}}});
  for (auto& [name, arguments] : calls) {
    // Goes to the handler directly, because harness_.call waits for its answer and would put the
    // calls in order by itself.
    ASSERT_TRUE(app::invoke_handler(make_command_call(name, arguments, sink), harness_.handle(), &harness_.state()));
  }
  {
    std::unique_lock lock(pending->mutex);
    // All 82 calls must have been answered: 40 pairs and the two closing inputs. The predicate is
    // checked before waiting, so answers that came earlier are not missed.
    ASSERT_TRUE(pending->done.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return pending->answers == static_cast<int>(calls.size()); }));
  }
  // The resize of round 39 is the one that stays, 30 rows by 99 columns. The stty that reports it
  // was itself sent behind the resizes.
  EXPECT_TRUE(harness_.wait_for_output(id, "30 99\r\n")) << harness_.output_of(id);
  EXPECT_EQ(read_text(file), expected + "\n");
  std::error_code ignored;
  fs::remove(file, ignored);
}

TEST_F(TerminalSessionTest, ExitInTheShellClosesTheSessionButKeepsItRegistered) {
  const std::string id = open_session(harness_, *server_);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(input(harness_, id, "exit\r"), "ok");
  ASSERT_TRUE(eventually([&] {
    for (const Json& event : statuses(harness_.events_of(id))) {
      if (event["status"] == "closed" && event["message"] == "远端会话已关闭") return true;
    }
    return false;
  })) << harness_.output_of(id);
  // The end of the shell is announced as an event, but the registry entry stays and still reads
  // "connected". It takes an explicit disconnect to remove it.
  EXPECT_EQ(harness_.call("session_status", {{"sessionId", id}}).value, "connected");
  harness_.call("disconnect", {{"sessionId", id}});
}

TEST_F(TerminalSessionTest, FailuresOfOpeningHaveTheirTexts) {
  ScratchDir keys("other-key");
  // A real key of the same type is needed, so that the refusal comes from comparing keys and not
  // from malformed text.
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote((keys.path() / "other").string()));
  std::istringstream other_fields(read_text(keys.path() / "other.pub"));
  std::string type;
  std::string blob;
  // Takes the type and the key data and leaves the comment field of the .pub file unread, the same
  // two fields that host_key_text yields.
  other_fields >> type >> blob;
  const std::string key = server_->host_key_text("ssh-ed25519");
  const std::string mismatch = "\"SSH 错误：SSH 错误：服务器返回了不一致的主机公钥\"";

  struct Case {
    const char* what;
    Json arguments;
    std::string answer;
  };
  // Asks for the key to be remembered although the login will fail. The check of known_hosts at
  // the end relies on this case, as no other one stores the key.
  Json wrong_password = connect_arguments(key, true);
  wrong_password["password"] = "not-the-password";
  Json unknown_profile = connect_arguments(key);
  unknown_profile["profileId"] = "00000000-0000-4000-8000-00000000ffff";
  // The confirmed key has to equal the server's as text: even the right key with a trailing
  // comment is refused, and an empty one does not mean "accept anything".
  const std::vector<Case> cases = {
      {"another key", connect_arguments(type + " " + blob), mismatch},
      {"the key with a trailing comment", connect_arguments(key + " root@server"), mismatch},
      {"an empty key", connect_arguments(""), mismatch},
      {"a wrong password", wrong_password, "\"用户名或密码不正确，请重新输入\""},
      {"an unknown profile", unknown_profile, "\"连接配置不存在\""},
  };
  for (const Case& c : cases) {
    const Reply reply = harness_.call("connect", c.arguments);
    EXPECT_FALSE(reply.success) << c.what;
    EXPECT_EQ(reply.value.dump(), c.answer) << c.what;
  }
  // A failed opening publishes nothing at all.
  for (const EmittedEvent& event : harness_.handle().events()) ADD_FAILURE() << event.payload.dump();
  // The wrong password came after the key was remembered.
  EXPECT_NE(read_text(harness_.dir() / "known_hosts").find(key), std::string::npos);

  // A new harness has an empty known_hosts, so connect_saved has no recorded key to check against.
  // It must ask for confirmation and not accept whatever the server shows.
  SessionHarness unknown;
  unknown.add_profile(profile_);
  EXPECT_EQ(unknown.call("connect_saved", {{"profileId", profile_.id}}).value.dump(),
            "\"首次连接需要确认服务器身份\"");
}

TEST_F(TerminalSessionTest, AServerWithoutTerminalsAndASilentListenerHaveTheirTexts) {
  // The restriction is part of the server's configuration, hence a server of its own. The login
  // still succeeds and only the request for a terminal is refused, which reaches the last step of
  // opening.
  Sshd no_tty("Match User " + test_user()->name + "\n  PermitTTY no\n");
  SessionHarness harness;
  store::ConnectionProfile profile = password_profile(no_tty);
  harness.add_profile(profile);
  const Json arguments = {{"profileId", profile.id},
                          {"hostKey", no_tty.host_key_text("ssh-ed25519")},
                          {"remember", false},
                          {"password", test_user()->password},
                          {"savePassword", false}};
  EXPECT_EQ(harness.call("connect", arguments).value.dump(), "\"SSH 错误：服务器拒绝启动终端\"");

  SilentListener silent;
  store::ConnectionProfile silent_profile = profile;
  // Profiles are stored by id, so the copy needs another one to stand beside the first instead of
  // replacing it.
  silent_profile.id = "00000000-0000-4000-8000-000000000002";
  silent_profile.port = silent.port();
  harness.add_profile(silent_profile);
  // The profile's own limit of 0 seconds is raised to the shortest, 3.
  store::WorkbenchState workbench = store::default_workbench_state();
  workbench.connection_meta[silent_profile.id].connect_timeout_secs = 0;
  ASSERT_TRUE(store::write_workbench(harness.state().workbench_path, workbench));
  Json silent_arguments = arguments;
  silent_arguments["profileId"] = silent_profile.id;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.call("connect", silent_arguments).value.dump(),
            "\"SSH 错误：连接超时（3 秒），请检查主机或网络\"");
  // Shows that the attempt really lasted about as long as the message says and did not fail at
  // once on the stored 0. The bound is a little under 3 seconds to leave room for timer
  // differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
  // Covers both refusals above: an opening that fails leaves no event behind, not even a "closed".
  EXPECT_TRUE(harness.handle().events().empty());
}

// A page as the shell serves it: output is owed to the session's flow until
// this page says it has shown it, which it does at a pace the test sets, or
// never. It keeps what it received and how much it owed at most. It may be
// told to fail the delivery of output that holds a given text.
class PacedPage final : public AppHandle {
 public:
  // `bytes_per_step` bytes are acknowledged every `step`; 0 acknowledges
  // nothing until release_all.
  PacedPage(std::size_t bytes_per_step, std::chrono::milliseconds step)
      : bytes_per_step_(bytes_per_step), step_(step), pacer_([this] { pace(); }) {}
  ~PacedPage() override { let_go(); }

  // Stops acknowledging and drops every receipt, now and from here on: the
  // receipts hold flows of the runtime, which must not outlive it.
  void let_go() {
    {
      // The lock is given up before join(), because pace() needs the mutex to notice stopping_ and
      // leave. A second call returns here, so the destructor may run after PageLetGo without
      // joining the thread twice.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    changed_.notify_all();
    pacer_.join();
    std::lock_guard lock(mutex_);
    // Cleared only after the pacer has ended, so no receipt is in use when its flow is released.
    receipts_.clear();
  }

  void request_exit(int) override {}
  bool has_main_window() const override { return false; }
  void hide_main_window() override {}
  void show_main_window() override {}
  void emit(std::string_view event, Json) override {
    if (event == "session-warning") ++warnings_;
  }
  void emit_rendered(std::string_view event, std::vector<std::string> payloads, OutputReceipt receipt) override {
    if (event != "session-event") return;
    std::lock_guard lock(mutex_);
    for (const std::string& text : payloads) {
      const Json payload = Json::parse(text);
      if (payload["kind"] == "output") {
        // The text is appended before the search, and the search covers all that was received, so
        // a refused word split over two payloads is still found. The exception leaves before the
        // lot is added to owed_.
        received_ += wire::decode_base64(payload["data"].get<std::string>()).value_or("<bad base64>");
        if (!refused_.empty() && received_.find(refused_) != std::string::npos) {
          throw std::runtime_error("the page refused the output");
        }
      } else {
        statuses_.push_back(payload);
      }
    }
    owed_ += receipt.bytes;
    most_owed_ = std::max(most_owed_, owed_);
    // Once let_go has begun, the receipt is not stored and dies with this call. Otherwise a late
    // delivery could keep a flow beyond its runtime.
    if (receipt.flow && !stopping_) receipts_.push_back(std::move(receipt));
    changed_.notify_all();
  }

  void refuse_output_holding(std::string text) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(text);
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    // With an unlimited budget, the next pass of pace() acknowledges everything owed, and later
    // lots are acknowledged as they arrive.
    bytes_per_step_ = std::numeric_limits<std::size_t>::max();
    changed_.notify_all();
  }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t received_size() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  std::size_t most_owed() const {
    std::lock_guard lock(mutex_);
    return most_owed_;
  }
  std::vector<Json> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  int warnings() const { return warnings_.load(); }

 private:
  // Runs on pacer_ and holds the mutex except while waiting. The wait ends after a step or at a
  // notification, so a stop request or a release is acted on without sitting out the step.
  void pace() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      changed_.wait_for(lock, step_);
      std::size_t budget = bytes_per_step_;
      while (budget > 0 && !receipts_.empty()) {
        OutputReceipt& front = receipts_.front();
        // A budget may cover several receipts or part of one. With 65536 to spend on receipts of
        // 40000 and 50000 bytes, the first is settled and removed, and the second gets 25536 and
        // stays in front owing 24464.
        const std::size_t credit = std::min(budget, front.bytes);
        front.flow->acknowledge(credit);
        front.bytes -= credit;
        owed_ -= credit;
        budget -= credit;
        if (front.bytes == 0) receipts_.pop_front();
      }
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t bytes_per_step_;
  std::chrono::milliseconds step_;
  bool stopping_ = false;
  std::deque<OutputReceipt> receipts_;
  std::size_t owed_ = 0;
  std::size_t most_owed_ = 0;
  std::string received_;
  std::string refused_;
  std::vector<Json> statuses_;
  std::atomic<int> warnings_{0};
  // Declared last, because members are initialised in order of declaration and the thread starts
  // using the others as soon as it exists.
  std::thread pacer_;
};

// The text between the two markers of a "@@BEGIN@@ … @@END@@" run; the
// markers are printed in pieces so that the echoed command holds neither.
constexpr const char* kBeginMarker = "@@BEGIN@@\r\n";
constexpr const char* kEndMarker = "@@END@@";
// Returns a readable placeholder when a marker is missing, so the failed comparison says which
// one. The begin marker includes its line end, so the result starts at the first byte of the file.
std::string between_markers(const std::string& output) {
  const auto begin = output.find(kBeginMarker);
  if (begin == std::string::npos) return "<no begin marker>";
  const auto from = begin + std::string_view(kBeginMarker).size();
  const auto end = output.find(kEndMarker, from);
  if (end == std::string::npos) return "<no end marker>";
  return output.substr(from, end - from);
}
// "{}" is replaced by the quoted file name. The line feed after the first marker reaches the page
// as "\r\n", which kBeginMarker expects. The second printf adds nothing before its marker, so the
// text between them is the file alone.
const std::string kMarkedCat = "printf '%s%s\\n' '@@BEG' 'IN@@'; cat {}; printf '%s%s' '@@EN' 'D@@'\r";

// A session whose events go to `page`, its prompt already there.
std::string open_paced_session(SessionHarness& harness, PacedPage& page, const store::ConnectionProfile& profile,
                               const Sshd& server, const Json& arguments) {
  harness.add_profile(profile);
  const Reply opened = harness.call("connect", arguments);
  if (!opened.success) {
    ADD_FAILURE() << "connect failed: " << opened.value.dump() << "\n" << server.log();
    return {};
  }
  // Asks the page and not the harness: with a sink of its own, the harness's recording handle
  // receives no events, and wait_for_output would not see the prompt.
  EXPECT_TRUE(eventually([&] { return page.received().find(kPrompt) != std::string::npos; }));
  return opened.value.get<std::string>();
}

// Lets the page go before the harness ends, so that no receipt of the
// harness's runtime outlives it (the page itself must outlive the harness).
struct PageLetGo {
  PacedPage& page;
  ~PageLetGo() { page.let_go(); }
};

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is given in kB after some blanks. stoull skips the blanks and stops at the unit,
    // and the product is in bytes.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(TerminalSessionTest, AFloodThroughAPageThatAcknowledgesSlowlyLosesNoByteWhileTheSessionAnswers) {
  // 16 MiB of text without line ends, so that the terminal passes it as it is.
  const fs::path file = fs::temp_directory_path() / ("velkanter-flood-" + platform::new_uuid_v4());
  // 12 MiB of random bytes grow by 4/3 in base64, to 16777216 characters. The file is made
  // readable for others so that the account logged in on the server can open it.
  run_shell("head -c 12M /dev/urandom | base64 -w0 > " + shell_quote(file.string()) + " && chmod 644 " +
            shell_quote(file.string()));
  const std::string expected = read_text(file);
  ASSERT_GT(expected.size(), 16'000'000u);

  // 64 KiB each 4 ms: about 16 MB/s, slower than the server can send.
  PacedPage page(64 * 1024, std::chrono::milliseconds(4));
  SessionHarness harness(&page);
  // Locals are destroyed in reverse order: this guard first, which drops the receipts, then the
  // harness with its runtime, then the page, which the harness emits to until its end. Reordering
  // these three lines breaks that.
  const PageLetGo let_go{page};
  const std::string id =
      open_paced_session(harness, page, profile_, *server_, connect_arguments(server_->host_key_text("ssh-ed25519")));
  ASSERT_FALSE(id.empty());
  std::string command = kMarkedCat;
  command.replace(command.find("{}"), 2, shell_quote(file.string()));
  ASSERT_TRUE(invoke(harness.state(), page, "terminal_input", {{"sessionId", id}, {"data", command}}).success);

  // While the page is behind, the session goes on answering commands.
  ASSERT_TRUE(eventually([&] { return page.received_size() > 4'000'000; }, std::chrono::seconds(60)));
  // At this point roughly a quarter of the file has arrived, so the answer is given in the middle
  // of the flood.
  EXPECT_EQ(harness.call("session_status", {{"sessionId", id}}).value, "connected");
  EXPECT_TRUE(invoke(harness.state(), page, "terminal_resize", {{"sessionId", id}, {"columns", 100}, {"rows", 30}})
                  .success);

  ASSERT_TRUE(eventually([&] { return page.received().find(kEndMarker) != std::string::npos; },
                         std::chrono::seconds(120)));
  const std::string shown = between_markers(page.received());
  EXPECT_EQ(shown.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both texts of 16 MiB. The sizes
  // checked before tell lost bytes from altered ones.
  EXPECT_TRUE(shown == expected) << "the page received other bytes than the file holds";
  // The page never owed much more than the high-water mark and one lot.
  EXPECT_LE(page.most_owed(), kOutputHighWater + 2 * 1024 * 1024);
  EXPECT_EQ(page.warnings(), 0);

  ASSERT_TRUE(invoke(harness.state(), page, "terminal_input", {{"sessionId", id}, {"data", "echo al''ive\r"}}).success);
  EXPECT_TRUE(eventually([&] { return page.received().find("alive\r\n") != std::string::npos; }));
  for (const Json& status : page.statuses()) EXPECT_NE(status["status"], "closed") << status.dump();
  std::error_code ignored;
  fs::remove(file, ignored);
}

TEST_F(TerminalSessionTest, APageThatStopsAcknowledgingHoldsTheProducerBackWithFlatMemoryAndCtrlCStillReachesIt) {
  PacedPage page(0, std::chrono::milliseconds(10));
  SessionHarness harness(&page);
  const PageLetGo let_go{page};
  const std::string id =
      open_paced_session(harness, page, profile_, *server_, connect_arguments(server_->host_key_text("ssh-ed25519")));
  ASSERT_FALSE(id.empty());
  const fs::path marker = fs::temp_directory_path() / ("velkanter-flood-" + id);
  // The marker file is made only if the pipeline runs to its end. While it is missing, the 400 MiB
  // have not all been taken from the producer.
  const std::string command = "yes | head -c 400M; touch " + marker.string() + "\r";
  ASSERT_TRUE(invoke(harness.state(), page, "terminal_input", {{"sessionId", id}, {"data", command}}).success);

  // The page stops at about the high-water mark and stays there.
  ASSERT_TRUE(eventually([&] { return page.received_size() >= kOutputHighWater; }, std::chrono::seconds(60)));
  // Lets what was already on its way arrive before the reference values are taken. After that the
  // received size must not change at all, while memory is allowed 16 MiB of ordinary movement.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t held_at = page.received_size();
  const std::size_t resident = resident_bytes();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LT(page.received_size(), kOutputHighWater + 2 * 1024 * 1024);
  EXPECT_EQ(page.received_size(), held_at) << "nothing more reached a page that owes too much";
  EXPECT_LT(resident_bytes(), resident + 16 * 1024 * 1024) << "memory grew while the page took nothing";
  EXPECT_FALSE(fs::exists(marker)) << "the producer was not held back";
  EXPECT_EQ(harness.call("session_status", {{"sessionId", id}}).value, "connected");

  // Ctrl+C reaches the held program at once; once the page takes output
  // again, the rest drains and the shell answers.
  ASSERT_TRUE(invoke(harness.state(), page, "terminal_input", {{"sessionId", id}, {"data", "\x03"}}).success);
  page.release_all();
  ASSERT_TRUE(invoke(harness.state(), page, "terminal_input", {{"sessionId", id}, {"data", "echo al''ive\r"}}).success);
  EXPECT_TRUE(eventually([&] { return page.received().find("alive\r\n") != std::string::npos; },
                         std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(marker)) << "Ctrl+C did not stop the list";
  // Far less than the 400 MiB asked for: the interrupt ended the producer, and only what was
  // already in transit drained afterwards.
  EXPECT_LT(page.received_size(), std::size_t{100} * 1024 * 1024);
  EXPECT_EQ(page.warnings(), 0);
  std::error_code ignored;
  fs::remove(marker, ignored);
}

TEST_F(TerminalSessionTest, AForwarderThatThrowsClosesTheTabWithItsText) {
  PacedPage page(std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(10));
  SessionHarness harness(&page);
  const PageLetGo let_go{page};
  const std::string id =
      open_paced_session(harness, page, profile_, *server_, connect_arguments(server_->host_key_text("ssh-ed25519")));
  ASSERT_FALSE(id.empty());
  // Set only after the prompt has arrived, so that opening the session is not disturbed. The
  // quotes in the typed command keep its echo from triggering the refusal, which then comes with
  // the command's output.
  page.refuse_output_holding("BOOM");
  ASSERT_TRUE(invoke(harness.state(), page, "terminal_input", {{"sessionId", id}, {"data", "echo BO''OM\r"}}).success);

  // The message is a fixed text followed by the what() of the exception. The page gets it as a
  // status, which it still accepts after having refused the output.
  const Json closed = {{"kind", "status"},
                       {"session_id", id},
                       {"status", "closed"},
                       {"message", "终端输出转发异常结束：the page refused the output"}};
  EXPECT_TRUE(eventually([&] {
    const std::vector<Json> seen = page.statuses();
    return std::find(seen.begin(), seen.end(), closed) != seen.end();
  })) << Json(page.statuses()).dump();
}

// Replaces the server's ed25519 host key; connections already open keep the
// old one, new ones are shown the new key.
void change_host_key(const Sshd& server) {
  const fs::path key = server.dir() / "host_ed25519";
  // Both files go first because ssh-keygen asks before overwriting an existing key, and nobody is
  // there to answer.
  fs::remove(key);
  fs::remove(key.string() + ".pub");
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote(key.string()));
}

TEST_F(TerminalSessionTest, TheSecondaryConnectionTrustsOnlyTheSessionsKey) {
  // Its host key is replaced later on, which would break other tests on the suite's shared server.
  Sshd own_server;
  SessionHarness harness;
  store::ConnectionProfile profile = password_profile(own_server);
  harness.add_profile(profile);
  const std::string id = open_session(harness, own_server);
  ASSERT_FALSE(id.empty());
  auto session = get_session(harness.state().sessions, id);
  ASSERT_TRUE(session);
  AsyncRuntime& runtime = harness.state().runtime;

  auto secondary = run_on(runtime, sessions::connect_secondary_client(runtime.executor(), *session));
  ASSERT_TRUE(secondary) << display_app_error(secondary.error());
  auto output = run_on(runtime, exec(*secondary, "echo second"));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "second\n");

  change_host_key(own_server);
  // The new connection is checked against the key confirmed for this session. The changed key is
  // refused even though the address and the login are the same as a moment ago.
  auto refused = run_on(runtime, sessions::connect_secondary_client(runtime.executor(), *session));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_app_error(refused.error()), "SSH 错误：资源监控连接失败：SSH 错误：服务器返回了不一致的主机公钥");
  // The terminal session goes on as before.
  EXPECT_EQ(input(harness, id, "echo al''ive\r"), "ok");
  EXPECT_TRUE(harness.wait_for_output(id, "alive\r\n"));

  // disconnect takes the secondary connection out of its slot and closes it.
  run_on(runtime, [](std::shared_ptr<sessions::SshSession> session,
                     std::shared_ptr<SshConnection> connection) -> asio::awaitable<void> {
    // Puts the connection where disconnect looks for it. The session and the connection are passed
    // by value, so the coroutine keeps both alive for as long as it runs.
    auto slot = co_await session->secondary_connection.lock();
    *slot = std::move(connection);
  }(*session, *secondary));
  std::weak_ptr<SshConnection> watched = *secondary;
  // Overwrites the test's own reference with an error. From here on it is not the test that keeps
  // the connection alive, so the weak pointer shows what disconnect does with it.
  secondary = fail(AppError::ssh("dropped"));
  EXPECT_TRUE(harness.call("disconnect", {{"sessionId", id}}).success);
  EXPECT_TRUE(eventually([&] {
    auto connection = watched.lock();
    // Either outcome will do: the object is gone, or something still holds it for a moment but it
    // is already closed.
    return !connection || !connection->is_open();
  }));
}

TEST_F(TerminalSessionTest, ASilentServerTimesTheSecondaryConnectionOut) {
  SilentListener silent;
  // Built by hand and never connected: the secondary connection needs only the profile and the
  // confirmed key here. The short limit of 300 ms is passed in to keep the test quick.
  auto session = std::make_shared<sessions::SshSession>();
  session->profile = profile_;
  session->profile.port = silent.port();
  session->confirmed_host_key = server_->host_key_text("ssh-ed25519");
  AsyncRuntime& runtime = harness_.state().runtime;
  auto refused = run_on(runtime, sessions::connect_secondary_client(runtime.executor(), session,
                                                                    std::chrono::milliseconds(300)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_app_error(refused.error()), "SSH 错误：资源监控连接超时");
}

// Asks the server to listen on its loopback address. Port 0 lets the server choose a free port,
// which is the result. The session is taken by value so that it outlives the suspensions, and the
// connection stays locked until the answer is in.
asio::awaitable<AppResult<std::uint16_t>> listen_on_server(std::shared_ptr<sessions::SshSession> session) {
  auto connection = co_await session->connection->lock();
  co_return co_await (*connection)->request_tcpip_forward("127.0.0.1", 0);
}

TEST_F(TerminalSessionTest, ServerOpenedChannelsGoToTheirRegisteredTargetOnly) {
  const std::string id = open_session(harness_, *server_);
  ASSERT_FALSE(id.empty());
  auto session = get_session(harness_.state().sessions, id);
  ASSERT_TRUE(session);
  AsyncRuntime& runtime = harness_.state().runtime;
  auto bound = run_on(runtime, listen_on_server(*session));
  ASSERT_TRUE(bound) << display_app_error(bound.error());

  EchoServer echo;
  sessions::RemoteForwardTarget target{"127.0.0.1", echo.port()};
  // Kept aside because the target is copied into the registry. Both copies share these counters,
  // so the test can watch the traffic from here.
  auto counters = target.counters;
  (*session)->remote_forwards->insert("127.0.0.1", *bound, target);

  const int client = connect_loopback(*bound);
  ASSERT_GE(client, 0);
  ASSERT_EQ(::write(client, "ping", 4), 4);
  char reply[8] = {};
  ASSERT_EQ(::read(client, reply, sizeof reply), 4);
  EXPECT_EQ(std::string(reply, 4), "ping");
  EXPECT_EQ(counters->active_connections.load(), 1u);
  ::shutdown(client, SHUT_WR);
  // The end of input travels through the channel to the echo server and back, so the read returns
  // 0 instead of waiting.
  EXPECT_EQ(::read(client, reply, sizeof reply), 0);
  ::close(client);
  // The count drops on the runtime's side some time after the socket has closed, so it is awaited.
  // The totals are 4 each way: "ping" in and its echo out.
  EXPECT_TRUE(eventually([&] { return counters->active_connections.load() == 0; }));
  EXPECT_EQ(counters->bytes_received.load(), 4u);
  EXPECT_EQ(counters->bytes_sent.load(), 4u);

  // A forward the registry does not know: the channel is closed at once.
  auto unknown = run_on(runtime, listen_on_server(*session));
  ASSERT_TRUE(unknown);
  // Connecting still succeeds, because it is the SSH server that accepts on this port. The refusal
  // comes only when it opens a channel for which the session finds no target.
  const int stranger = connect_loopback(*unknown);
  ASSERT_GE(stranger, 0);
  (void)!::write(stranger, "hello", 5);
  // Both an orderly end (0) and a reset (-1) count as closed; what must not come back is data.
  EXPECT_LE(::read(stranger, reply, sizeof reply), 0);
  ::close(stranger);
  // The session is unaffected.
  EXPECT_EQ(input(harness_, id, "echo al''ive\r"), "ok");
  EXPECT_TRUE(harness_.wait_for_output(id, "alive\r\n"));
}

}  // namespace
}  // namespace velkanter::ssh_testing
