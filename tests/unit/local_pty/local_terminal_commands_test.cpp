// Local terminals driven the way the page drives them: through the
// dispatcher, with the window replaced by a recording event sink.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "core/ssh_wire.hpp"
#include "support/command_reply.hpp"

namespace velkanter {
namespace {

using json::Json;
namespace fs = std::filesystem;

using test_support::Reply;

// Each test gets its own application state over files in a temporary directory, and an app handle
// that records the emitted events. The helpers work out a session's output and statuses afresh
// from those events on every call, so they hold no state of their own.
class LocalTerminalCommands : public ::testing::Test {
 protected:
  LocalTerminalCommands() {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("velkanter-local-commands-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    state_ = std::make_unique<app::AppState>(
        app::AppStateParts{dir_ / "connections.json", dir_ / "workbench.json",
                           host_keys::KnownHostStore(dir_ / "known_hosts", {}), std::nullopt},
        2);
  }
  ~LocalTerminalCommands() override {
    // The state goes first, while its directory still exists; only then are the files removed.
    state_.reset();
    fs::remove_all(dir_);
  }

  Reply call(const std::string& name, const Json& arguments) {
    return test_support::invoke(*state_, handle_, name, arguments);
  }

  // The decoded output of the session so far, and the statuses seen.
  std::string output_of(const std::string& id) const {
    std::string bytes;
    for (const EmittedEvent& event : handle_.events()) {
      if (event.name != "session-event" || event.payload["session_id"] != id) continue;
      if (event.payload["kind"] == "output") {
        // Each event carries a base64 text of its own, so events are decoded one at a time and the
        // bytes joined afterwards. A payload that doesn't decode adds nothing.
        bytes += wire::decode_base64(event.payload["data"].get<std::string>()).value_or("");
      }
    }
    return bytes;
  }
  std::vector<std::string> statuses_of(const std::string& id) const {
    std::vector<std::string> statuses;
    for (const EmittedEvent& event : handle_.events()) {
      if (event.name == "session-event" && event.payload["session_id"] == id &&
          event.payload["kind"] == "status") {
        statuses.push_back(event.payload["status"].get<std::string>());
      }
    }
    return statuses;
  }
  bool wait_for_output(const std::string& id, const std::string& text) const {
    return wait_until([&] { return output_of(id).find(text) != std::string::npos; });
  }
  bool wait_for_any_output(const std::string& id) const {
    return wait_until([&] { return !output_of(id).empty(); });
  }
  // Polls every 20 ms for up to 15 s. The condition is tested before the first sleep, so one that
  // already holds costs no delay.
  static bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path dir_;
  HeadlessAppHandle handle_;
  std::unique_ptr<app::AppState> state_;
};

TEST_F(LocalTerminalCommands, OpenInputResizeStatusAndDisconnectThroughTheDispatcher) {
  const Reply opened = call("open_local_terminal", {{"kind", "cmd"}});
  ASSERT_TRUE(opened.success) << opened.value.dump();
  const std::string id = opened.value.get<std::string>();
  EXPECT_EQ(id.rfind("local-", 0), 0u);
  // The prefix takes 6 of the 42 characters, which leaves 36 for the rest of the id.
  EXPECT_EQ(id.size(), 42u);

  EXPECT_EQ(call("session_status", {{"sessionId", id}}).value, "connected");
  // The terminal echoes the typed line with its quotes, lo''cal, so the echo can't satisfy the
  // wait below. The shell drops the empty quotes, and only the command's output reads "local".
  const Reply typed = call("terminal_input", {{"sessionId", id}, {"data", "echo lo''cal\r"}});
  EXPECT_TRUE(typed.success) << typed.value.dump();
  EXPECT_TRUE(wait_for_output(id, "local"));
  EXPECT_TRUE(call("terminal_resize", {{"sessionId", id}, {"columns", 100}, {"rows", 40}}).success);
  EXPECT_TRUE(call("terminal_input", {{"sessionId", id}, {"data", "stty size\r"}}).success);
  // stty prints rows before columns, the reverse of the order in the resize call.
  EXPECT_TRUE(wait_for_output(id, "40 100"));

  // "connected" reaches the page first, although the forwarder was set up
  // before the terminal existed.
  const std::vector<std::string> before = statuses_of(id);
  // Stops the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.front(), "connected");

  EXPECT_TRUE(call("disconnect", {{"sessionId", id}}).success);
  // A second disconnect is an error, not a silent success, and it gives the same text as input to
  // a closed session.
  const Reply again = call("disconnect", {{"sessionId", id}});
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.value, "会话不存在或已关闭");
  const Reply input_after = call("terminal_input", {{"sessionId", id}, {"data", "x"}});
  EXPECT_FALSE(input_after.success);
  EXPECT_EQ(input_after.value, "会话不存在或已关闭");
}

// The page sends every key press as a call of its own, without waiting for
// the answers; the runtime's workers run the calls in any order.
TEST_F(LocalTerminalCommands, KeysSentOneByOneReachTheShellInTheirOrder) {
  const Reply opened = call("open_local_terminal", {{"kind", "cmd"}});
  ASSERT_TRUE(opened.success) << opened.value.dump();
  const std::string id = opened.value.get<std::string>();
  std::string digits;
  // Gives 0123456789 four times over, so two neighbouring keys that change places break the run.
  for (int i = 0; i < 40; ++i) digits += static_cast<char>('0' + i % 10);
  const std::string typed = "echo " + digits + "-done\r";
  // Keys that come before the shell's prompt are echoed ahead of it, and the
  // prompt can then cut the echoed line or stand before the command's output.
  ASSERT_TRUE(wait_for_any_output(id)) << "the shell printed no prompt";

  // Shared with the answer sink, so an answer that comes after a failed assertion has ended the
  // test still finds its counter.
  auto answered = std::make_shared<std::atomic<std::size_t>>(0);
  AnswerSink count = [answered](bool, Json) { ++*answered; };
  for (const char key : typed) {
    ASSERT_TRUE(app::invoke_handler(
        make_command_call("terminal_input", {{"sessionId", id}, {"data", std::string(1, key)}}, count),
        handle_, state_.get()));
  }
  // The leading newline tells the command's output from the echo of the typed line, where "echo "
  // stands before the digits.
  EXPECT_TRUE(wait_for_output(id, "\n" + digits + "-done")) << output_of(id);
  // The sink ignores the success flag, so this counts answers of either kind: 5 for "echo ", 40
  // digits and 6 for the ending make 51.
  EXPECT_EQ(answered->load(), typed.size());
  EXPECT_TRUE(call("disconnect", {{"sessionId", id}}).success);
}

TEST_F(LocalTerminalCommands, AKindOutsideTheThreeTextsIsRefusedBeforeAnythingStarts) {
  // "Cmd" shows that case matters, "bash" is a shell name outside the list, and the empty text
  // gets no default. Each refusal has to name all three accepted texts.
  for (const char* kind : {"Cmd", "bash", ""}) {
    const Reply refused = call("open_local_terminal", {{"kind", kind}});
    EXPECT_FALSE(refused.success) << kind;
    const std::string text = refused.value.get<std::string>();
    for (const char* accepted : {"power_shell", "cmd", "wsl"}) {
      EXPECT_NE(text.find(accepted), std::string::npos) << text;
    }
  }
  // With no event recorded, not even a status was published for a refused kind.
  EXPECT_TRUE(handle_.events().empty());
}

}  // namespace
}  // namespace velkanter
