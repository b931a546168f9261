// The profile commands through the dispatcher while the keyring holds its
// answers back (slow-keyring, as while its unlock prompt waits for the user).
// The dispatching thread stands for the window's UI thread: it must come
// back at once and answer other commands in the meantime. Run only under
// slow-keyring; elsewhere these tests are skipped.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "platform/random.hpp"
#include "../unit/test_files.hpp"
#include "secret_tool.hpp"

namespace velkanter {
namespace {

namespace fs = std::filesystem;
using json::Json;
using Clock = std::chrono::steady_clock;

struct Reply {
  bool success = false;
  Json value;
};

// The answers of calls in the order they arrive, from whichever thread.
class Replies {
 public:
  AnswerSink sink(std::string label) {
    return [shared = shared_, label = std::move(label)](bool success, Json value) {
      std::lock_guard lock(shared->mutex);
      shared->arrived.emplace_back(label, Reply{success, std::move(value)});
      shared->changed.notify_all();
    };
  }
  std::vector<std::string> order() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::string> labels;
    for (const auto& [label, reply] : shared_->arrived) labels.push_back(label);
    return labels;
  }
  // The answer of `label`; fails the test rather than hang when none comes.
  Reply wait(const std::string& label) {
    std::unique_lock lock(shared_->mutex);
    const auto find = [&]() -> const Reply* {
      for (const auto& [name, reply] : shared_->arrived) {
        if (name == label) return &reply;
      }
      return nullptr;
    };
    if (!shared_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return find() != nullptr; })) {
      ADD_FAILURE() << label << ": no answer";
      return {false, "no answer"};
    }
    return *find();
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Reply>> arrived;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class SlowKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* hold = std::getenv("VELKANTER_SLOW_KEYRING_MS");
    if (hold == nullptr) GTEST_SKIP() << "runs under slow-keyring only";
    hold_ = std::chrono::milliseconds(std::strtol(hold, nullptr, 10));
    state_ = std::make_unique<app::AppState>(
        app::AppStateParts{scratch_ / "connections.json", scratch_ / "workbench.json",
                           host_keys::KnownHostStore(scratch_ / "known_hosts", {}), std::nullopt},
        2);
  }

  // Dispatches on this thread, as the window does on its UI thread.
  void call(const std::string& name, const Json& arguments, const std::string& label) {
    ASSERT_TRUE(app::invoke_handler(make_command_call(name, arguments, replies_.sink(label)), handle_, state_.get()));
  }

  testing_support::ScratchDirectory scratch_{"slow-keyring"};
  HeadlessAppHandle handle_;
  std::unique_ptr<app::AppState> state_;
  Replies replies_;
  std::chrono::milliseconds hold_{0};
};

Json password_draft(const std::string& name) {
  return {{"name", name}, {"host", "web.example"}, {"port", 22}, {"username", "root"}, {"auth", "password"}};
}

TEST_F(SlowKeyring, SaveWaitsForTheKeyringWhileOtherCommandsAnswer) {
  const std::string password = "pw-" + platform::new_uuid_v4();
  const auto started = Clock::now();
  call("save_connection", {{"draft", password_draft("web")}, {"password", password}}, "save");
  // The dispatcher came back without waiting for the keyring ...
  EXPECT_LT(Clock::now() - started, hold_);
  EXPECT_TRUE(replies_.order().empty());
  // ... and answers the next commands at once, while the save still waits.
  call("list_connections", Json::object(), "list");
  call("load_workbench_state", Json::object(), "workbench");
  EXPECT_EQ(replies_.order(), (std::vector<std::string>{"list", "workbench"}));
  EXPECT_EQ(replies_.wait("list").value, Json::array());

  const Reply saved = replies_.wait("save");
  ASSERT_TRUE(saved.success) << saved.value.dump();
  EXPECT_GE(Clock::now() - started, hold_);
  const std::string id = saved.value.at("id").get<std::string>();
  EXPECT_EQ(testing_support::secret_tool_lookup(testing_support::current_target(id)), password);
  call("list_connections", Json::object(), "list after");
  EXPECT_EQ(replies_.wait("list after").value.size(), 1u);
}

// Calls on one profile take effect in the order they were made, though each
// of them waits for the keyring: the update lands before the deletion, and
// the deletion leaves neither the profile nor its secret.
TEST_F(SlowKeyring, CallsOnOneProfileKeepTheirOrder) {
  call("save_connection", {{"draft", password_draft("first")}, {"password", "one"}}, "save");
  const Reply saved = replies_.wait("save");
  ASSERT_TRUE(saved.success) << saved.value.dump();
  const std::string id = saved.value.at("id").get<std::string>();

  call("update_connection", {{"id", id}, {"draft", password_draft("second")}, {"password", "two"}}, "update");
  call("duplicate_connection", {{"id", id}}, "duplicate");
  call("delete_connection", {{"id", id}}, "delete");
  call("list_connections", Json::object(), "list");
  EXPECT_EQ(replies_.order(), (std::vector<std::string>{"save", "list"}));

  const Reply copy = replies_.wait("duplicate");
  ASSERT_TRUE(copy.success) << copy.value.dump();
  EXPECT_EQ(copy.value.at("name"), Json("second (副本)"));
  ASSERT_TRUE(replies_.wait("delete").success);
  EXPECT_EQ(replies_.order(), (std::vector<std::string>{"save", "list", "update", "duplicate", "delete"}));
  const std::string copy_id = copy.value.at("id").get<std::string>();
  EXPECT_EQ(testing_support::secret_tool_lookup(testing_support::current_target(id)), std::nullopt);
  EXPECT_EQ(testing_support::secret_tool_lookup(testing_support::current_target(copy_id)), "two");
  call("list_connections", Json::object(), "list after");
  const Reply listed = replies_.wait("list after");
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value.at(0).at("id"), Json(copy_id));
}

}  // namespace
}  // namespace velkanter
