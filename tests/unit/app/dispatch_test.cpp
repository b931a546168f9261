#include "app/dispatch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "core/command_binding.hpp"
#include "local_pty/local_terminal.hpp"
#include "local_pty/shell_argument.hpp"
#include "core/terminal_output_sink.hpp"
#include "platform/random.hpp"
#include "store/connections.hpp"
#include "sessions/ssh_session.hpp"
#include "child_process.hpp"
#include "test_files.hpp"
#include "transfers/transfer_item.hpp"

namespace velkanter::app {
namespace {

namespace fs = std::filesystem;
using json::Json;
using transfers::TransferStatus;

// One answer as the sink received it: value is the result when success is true, and the error text
// or value otherwise.
struct Reply {
  bool success = false;
  Json value;
};

// Collects the answers of calls; async answers arrive from worker threads.
class Replies {
 public:
  // The lambda copies the shared pointer instead of capturing this, so an answer that arrives
  // after wait() gave up and the Replies object is gone still lands in live storage.
  AnswerSink sink() {
    return [shared = shared_](bool success, Json value) {
      std::lock_guard lock(shared->mutex);
      // Answers are appended, not overwritten, so that a call answered twice shows up in count().
      shared->replies.push_back({success, std::move(value)});
      shared->changed.notify_all();
    };
  }

  // The first answer; fails the test rather than hang when none comes.
  Reply wait() {
    // The predicate is tested before the first sleep, so an answer pushed before wait() was called
    // is not missed, and a spurious wakeup does not end the wait early.
    std::unique_lock lock(shared_->mutex);
    const bool arrived = shared_->changed.wait_for(lock, std::chrono::seconds(20),
                                                   [&] { return !shared_->replies.empty(); });
    if (!arrived) {
      ADD_FAILURE() << "no answer arrived";
      return {false, "no answer"};
    }
    // Copied out while the lock is held and left in the list, so a second wait() returns the same
    // first answer at once and count() still includes it.
    return shared_->replies.front();
  }

  // Takes the lock too, because a worker may be appending at this moment.
  std::size_t count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->replies.size();
  }

 private:
  // Kept apart from Replies so that the sinks can own it jointly; the mutex guards the list in
  // every access.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reply> replies;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

Json parse(const char* text) { return Json::parse(text); }

// These two build expected replies, so that a case table reads as the outcome it demands.
Reply ok(Json value) { return {true, std::move(value)}; }
Reply rejected(Json value) { return {false, std::move(value)}; }

// Maps none to null and keeps a present value, so an absent createBackup gives null while an
// explicit false gives false, and the tests can tell them apart.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Bodies of a stand-in table that echo what the argument readers gave them.

asio::awaitable<AppResult<Json>> resize_body(std::string id, std::uint32_t columns,
                                             std::uint32_t rows) {
  // The array keeps the parameter order, so a mix-up between columns and rows would show: columns
  // 0 and rows 4294967295 for session "s" must give ["s",0,4294967295].
  co_return Json::array({id, columns, rows});
}

asio::awaitable<AppResult<Json>> write_body(std::string, std::string, std::string,
                                            std::optional<bool> create_backup) {
  co_return optional_json(create_backup);
}

asio::awaitable<AppResult<Json>> connect_saved_body(std::string,
                                                    std::optional<std::uint64_t> timeout) {
  co_return optional_json(timeout);
}

asio::awaitable<AppResult<Json>> open_terminal_body(local_pty::LocalShell kind, std::optional<bool> elevated) {
  // Turns the enumeration back into its text, so "wsl" has to survive the trip from JSON to
  // LocalShell and back.
  co_return Json::array({local_pty::local_shell_name(kind), optional_json(elevated)});
}

asio::awaitable<AppResult<std::string>> disconnect_body(std::string id) { co_return id; }

// The co_return is never reached, but it makes this function a coroutine. Without it the exception
// would leave the plain call that creates the task, and not the running task, which is the case
// under test.
asio::awaitable<AppResult<Json>> failing_task_body(std::string) {
  throw std::runtime_error("task broke");
  co_return nullptr;
}

// Guards g_task_thread, which the probe writes on its own thread and the test reads on another.
std::mutex g_thread_mutex;
std::thread::id g_task_thread;

// Records which thread runs the body. A void result is answered as null, so the thread id has to
// travel through a global.
asio::awaitable<AppResult<void>> thread_probe_body() {
  std::lock_guard lock(g_thread_mutex);
  g_task_thread = std::this_thread::get_id();
  co_return AppResult<void>{};
}

// Suspends on a timer far longer than any wait in these tests, so in practice the task ends only
// when its runtime is destroyed around it.
asio::awaitable<AppResult<void>> endless_body() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return AppResult<void>{};
}

// The bodies from here on are plain functions for sync_row; they echo their argument, throw, or
// ask for the state.
Json logs_body(std::string, std::string, std::uint16_t lines) { return lines; }
Json classify_body(std::vector<std::string> paths) { return paths; }
Json forwards_body(std::optional<std::string> session_id) { return optional_json(session_id); }
// Throws straight out of the call, the synchronous counterpart of failing_task_body.
Json failing_body() { throw std::runtime_error("body broke"); }
// Asks for the managed state by reference, so its row carries arg::State and must be refused when
// the caller has no state to give.
AppResult<void> stateful_body(std::string, AppState&) { return {}; }

// Each row's readers stand in the order of the body's parameters, and their template text is the
// JSON key they look up. The order also decides which fault is reported first. Rows may be written
// in any sequence here because sorted_rows arranges them before lookup.
constexpr auto kStandInRows = sorted_rows(std::to_array<CommandRow>({
    async_row<&resize_body, arg::Text<"sessionId">, arg::U32<"columns">, arg::U32<"rows">>(
        "terminal_resize"),
    async_row<&write_body, arg::Text<"sessionId">, arg::Text<"remotePath">, arg::Text<"text">,
              arg::OptBool<"createBackup">>("write_text_file"),
    async_row<&connect_saved_body, arg::Text<"profileId">, arg::OptU64<"timeoutSecs">>(
        "connect_saved"),
    async_row<&open_terminal_body, local_pty::ShellArgument<"kind">, arg::OptBool<"elevated">>(
        "open_local_terminal"),
    async_row<&disconnect_body, arg::Text<"sessionId">>("disconnect"),
    async_row<&failing_task_body, arg::Text<"sessionId">>("system_metrics"),
    async_row<&thread_probe_body>("relaunch_as_admin"),
    sync_row<&logs_body, arg::Text<"sessionId">, arg::Text<"unit">, arg::U16<"lines">>(
        "read_systemd_logs"),
    sync_row<&classify_body, arg::TextList<"paths">>("classify_local_paths"),
    sync_row<&forwards_body, arg::OptText<"sessionId">>("list_forwards"),
    sync_row<&failing_body>("app_version"),
    sync_row<&stateful_body, arg::Text<"id">, arg::State>("delete_connection"),
}));

// Gives each test a private directory, a headless handle and a live state, along with helpers that
// make one call and wait for its answer.
class DispatchTest : public ::testing::Test {
 protected:
  // The random name keeps tests that run at the same time out of each other's files. The directory
  // is made before the state, whose paths all point into it, and the files themselves do not exist
  // yet.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velkanter-dispatch-" + platform::new_uuid_v4());
    fs::create_directories(dir_);
    state_ = std::make_unique<AppState>(
        AppStateParts{dir_ / "connections.json", dir_ / "workbench.json",
                      host_keys::KnownHostStore(dir_ / "known_hosts", {}), std::nullopt},
        2);
  }
  void TearDown() override {
    // The state goes first, so that nothing it owns is still working in the directory while it is
    // being removed.
    state_.reset();
    // The overload with an error code does not throw on a filesystem error, so a failed cleanup
    // cannot disturb the result of the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // One call through the given rows; the answer, or none when not handled.
  std::optional<Reply> call_with(std::span<const CommandRow> rows, const std::string& name,
                                 const Json& arguments, AppState* state) {
    Replies replies;
    CommandCall call = make_command_call(name, arguments, replies.sink());
    // Three outcomes are kept apart: no value means no row took the call, and then the sink must
    // not have been used; otherwise the reply says ok or rejected. The sink shares ownership of
    // the storage, so moving the call away does not affect replies.
    if (!dispatch_call(rows, std::move(call), handle_, state)) {
      EXPECT_EQ(replies.count(), 0u) << name;
      return std::nullopt;
    }
    return replies.wait();
  }
  std::optional<Reply> stand_in(const std::string& name, const Json& arguments) {
    return call_with(kStandInRows, name, arguments, state_.get());
  }
  // Calls a real command with the fixture's state, so its effects land in dir_. Commands without
  // arguments get an empty object, not null.
  std::optional<Reply> invoke(const std::string& name, const Json& arguments = Json::object()) {
    return call_with(registered_commands(), name, arguments, state_.get());
  }

  fs::path dir_;
  // Has no main window and records exit requests instead of ending the process.
  HeadlessAppHandle handle_;
  // Held by pointer so that TearDown can destroy it before the directory goes.
  std::unique_ptr<AppState> state_;
};

// The assertion returns from this helper only, which is why it returns void; it protects the
// dereferences below, and the calling test carries on with its next check. The value is printed
// when the success flag differs, since it then usually holds the complaint.
void expect_reply(const std::optional<Reply>& actual, const Reply& expected,
                  const std::string& what) {
  ASSERT_TRUE(actual.has_value()) << what << ": not handled";
  EXPECT_EQ(actual->success, expected.success) << what << ": " << actual->value.dump();
  EXPECT_EQ(actual->value, expected.value) << what;
}

TEST_F(DispatchTest, ArgumentReadersAcceptAndRefuseByJsonType) {
  struct Case {
    const char* command;
    const char* arguments;
    Reply expected;
  };
  // Both sides of a limit are tried: 4294967295 is the largest u32 and passes, 4294967296 is one
  // more and is refused. A value of the right kind but out of range is an "invalid value", another
  // JSON type an "invalid type". The form of a number counts as well: 80.0 is whole but written as
  // floating point, so it is refused. An array in place of the object holds no keys, so the first
  // required one is reported missing.
  const Case cases[] = {
      // unsigned 32-bit
      {"terminal_resize", R"({"sessionId":"s","columns":0,"rows":4294967295})",
       ok(Json::array({"s", 0, 4294967295u}))},
      {"terminal_resize", R"({"sessionId":"s","columns":-1,"rows":24})",
       rejected("invalid args `columns` for command `terminal_resize`: "
                "invalid value: integer `-1`, expected u32")},
      {"terminal_resize", R"({"sessionId":"s","columns":80.5,"rows":24})",
       rejected("invalid args `columns` for command `terminal_resize`: "
                "invalid type: floating point `80.5`, expected u32")},
      {"terminal_resize", R"({"sessionId":"s","columns":80.0,"rows":24})",
       rejected("invalid args `columns` for command `terminal_resize`: "
                "invalid type: floating point `80.0`, expected u32")},
      {"terminal_resize", R"({"sessionId":"s","columns":4294967296,"rows":24})",
       rejected("invalid args `columns` for command `terminal_resize`: "
                "invalid value: integer `4294967296`, expected u32")},
      {"terminal_resize", R"({"sessionId":"s","columns":"80","rows":24})",
       rejected("invalid args `columns` for command `terminal_resize`: "
                "invalid type: string \"80\", expected u32")},
      // missing keys, read in row order: the first fault wins
      {"terminal_resize", R"({"sessionId":"s","rows":24})",
       rejected("command terminal_resize missing required key columns")},
      {"terminal_resize", R"({"sessionId":"s","columns":-1})",
       rejected("invalid args `columns` for command `terminal_resize`: "
                "invalid value: integer `-1`, expected u32")},
      {"terminal_resize", R"({"columns":-1})",
       rejected("command terminal_resize missing required key sessionId")},
      {"terminal_resize", R"({"sessionId":null,"columns":80,"rows":24})",
       rejected("invalid args `sessionId` for command `terminal_resize`: "
                "invalid type: null, expected a string")},
      {"terminal_resize", R"(["s",80,24])",
       rejected("command terminal_resize missing required key sessionId")},
      // unsigned 16-bit
      {"read_systemd_logs", R"({"sessionId":"s","unit":"u","lines":10})", ok(10)},
      {"read_systemd_logs", R"({"sessionId":"s","unit":"u","lines":70000})",
       rejected("invalid args `lines` for command `read_systemd_logs`: "
                "invalid value: integer `70000`, expected u16")},
      // optional boolean: absent and null are none
      {"write_text_file", R"({"sessionId":"s","remotePath":"/a","text":""})", ok(nullptr)},
      {"write_text_file", R"({"sessionId":"s","remotePath":"/a","text":"","createBackup":null})",
       ok(nullptr)},
      {"write_text_file", R"({"sessionId":"s","remotePath":"/a","text":"","createBackup":false})",
       ok(false)},
      {"write_text_file", R"({"sessionId":"s","remotePath":"/a","text":"","createBackup":"yes"})",
       rejected("invalid args `createBackup` for command `write_text_file`: "
                "invalid type: string \"yes\", expected a boolean")},
      // optional unsigned 64-bit
      {"connect_saved", R"({"profileId":"p"})", ok(nullptr)},
      {"connect_saved", R"({"profileId":"p","timeoutSecs":18446744073709551615})",
       ok(18446744073709551615u)},
      {"connect_saved", R"({"profileId":"p","timeoutSecs":-1})",
       rejected("invalid args `timeoutSecs` for command `connect_saved`: "
                "invalid value: integer `-1`, expected u64")},
      // enumeration
      {"open_local_terminal", R"({"kind":"power_shell"})",
       ok(Json::array({"power_shell", nullptr}))},
      {"open_local_terminal", R"({"kind":"wsl","elevated":true})", ok(Json::array({"wsl", true}))},
      {"open_local_terminal", R"({"kind":"PowerShell"})",
       rejected("invalid args `kind` for command `open_local_terminal`: unknown variant "
                "`PowerShell`, expected `power_shell`, `cmd`, or `wsl`")},
      {"open_local_terminal", R"({"elevated":true})",
       rejected("command open_local_terminal missing required key kind")},
      // list of texts
      {"classify_local_paths", R"({"paths":["a","b"]})", ok(Json::array({"a", "b"}))},
      {"classify_local_paths", R"({"paths":["a",1]})",
       rejected("invalid args `paths` for command `classify_local_paths`: "
                "invalid type: integer `1`, expected a string")},
      {"classify_local_paths", R"({"paths":"a"})",
       rejected("invalid args `paths` for command `classify_local_paths`: "
                "invalid type: string \"a\", expected a sequence")},
      // optional text; extra members are ignored
      {"list_forwards", R"({})", ok(nullptr)},
      {"list_forwards", R"({"sessionId":"s1","extra":[1,2]})", ok("s1")},
      {"disconnect", R"({"sessionId":"s2","force":true})", ok("s2")},
  };
  // The arguments are parsed from text so that each number keeps the form it was written in, such
  // as 80.0 against 80.
  for (const Case& c : cases) {
    expect_reply(stand_in(c.command, parse(c.arguments)), c.expected,
                 std::string(c.command) + " " + c.arguments);
  }
}

TEST_F(DispatchTest, NamesMatchExactlyOrAreLeftToTheShell) {
  // Near misses of one real row: other case, stray spaces, a cut name, a shorter prefix, nothing
  // at all, and a longer name that begins with the right one. None may match.
  const char* unhandled[] = {"Terminal_resize",
                             "terminal_resize ",
                             " terminal_resize",
                             "terminal_resiz",
                             "terminal",
                             "",
                             "terminal_resize_with_a_name_that_is_too_long"};
  for (const char* name : unhandled) {
    Replies replies;
    CommandCall call = make_command_call(name, Json::object(), replies.sink());
    // The call is used again below, so dispatch_call has to leave it intact whenever it returns
    // false; std::move by itself is only a cast and takes nothing.
    EXPECT_FALSE(dispatch_call(kStandInRows, std::move(call), handle_, state_.get())) << name;
    // The call stays with the shell, unanswered, for its own answer.
    EXPECT_EQ(replies.count(), 0u) << name;
    // Answering through the same call shows that its name and sink survived the failed dispatch.
    answer_not_found(call);
    EXPECT_EQ(replies.wait().value, Json("command " + std::string(name) + " not found"));
  }
}

TEST_F(DispatchTest, BrokenBodiesAndMissingStateStillAnswer) {
  // An exception must not escape to the caller or leave the page waiting; its what() text becomes
  // the rejection, for a plain body and for a coroutine alike.
  expect_reply(stand_in("app_version", Json::object()), rejected("body broke"), "sync throw");
  expect_reply(stand_in("system_metrics", parse(R"({"sessionId":"s"})")), rejected("task broke"),
               "async throw");
  // The last two cases pass a null state. The async row is refused as well, although
  // disconnect_body itself takes no state.
  expect_reply(call_with(kStandInRows, "delete_connection", parse(R"({"id":"x"})"), nullptr),
               rejected("state not managed for field `state` on command `delete_connection`"),
               "sync without state");
  expect_reply(call_with(kStandInRows, "disconnect", parse(R"({"sessionId":"s"})"), nullptr),
               rejected("state not managed for field `state` on command `disconnect`"),
               "async without state");
}

TEST_F(DispatchTest, AsyncBodiesRunOnTheRuntimeNotOnTheCallingThread) {
  // Waiting for the answer first ensures that the body has already stored its thread id.
  expect_reply(stand_in("relaunch_as_admin", Json::object()), ok(nullptr), "probe");
  std::lock_guard lock(g_thread_mutex);
  // A default id means that no thread was recorded. Without this check, a body that never ran
  // would pass the comparison below, because the empty id also differs from the current thread's.
  EXPECT_NE(g_task_thread, std::thread::id());
  EXPECT_NE(g_task_thread, std::this_thread::get_id());
}

TEST_F(DispatchTest, TaskDroppedWithTheRuntimeStillAnswers) {
  // A body that never finishes: the answer must come when the state goes.
  Replies replies;
  {
    // Lives only to the end of this block, so its destructor runs while endless_body is still
    // suspended. Replies is declared outside and outlives it.
    AppState doomed(AppStateParts{dir_ / "c.json", dir_ / "w.json", host_keys::KnownHostStore(dir_ / "kh", {}),
                                  std::nullopt},
                    1);
    constexpr std::array<CommandRow, 1> rows{async_row<&endless_body>("connect")};
    ASSERT_TRUE(dispatch_call(rows, make_command_call("connect", Json::object(), replies.sink()),
                              handle_, &doomed));
  }
  // Reached after the state is gone, so an answer found here was sent no later than its
  // destruction or by something that outlived it.
  const Reply reply = replies.wait();
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.value, Json("command connect ended without an answer"));
  // Dropping the task must produce one answer, not a second one on top of the first.
  EXPECT_EQ(replies.count(), 1u);
}

TEST_F(DispatchTest, WindowAndProcessCommands) {
  expect_reply(invoke("exit_app"), ok(nullptr), "exit_app");
  // The request reaches the handle with code 0; the test process itself keeps running.
  EXPECT_EQ(handle_.exit_requests(), std::vector<int>{0});
  // Compared with this process's own user id, so the test holds whether or not it runs as root.
  expect_reply(invoke("is_elevated"), ok(::geteuid() == 0), "is_elevated");
  // No main window: nothing to hide, still null.
  expect_reply(invoke("hide_to_tray"), ok(nullptr), "hide_to_tray");

  // A handle that does have a main window, which the headless one lacks. It counts the hides and
  // ignores the rest.
  struct WindowHandle final : AppHandle {
    void request_exit(int) override {}
    bool has_main_window() const override { return true; }
    void hide_main_window() override { ++hides; }
    void show_main_window() override {}
    void emit(std::string_view, Json) override {}
    int hides = 0;
  } window;
  // The fixture's helpers always pass handle_, so this call is built by hand to bring in the other
  // handle.
  Replies replies;
  ASSERT_TRUE(invoke_handler(make_command_call("hide_to_tray", Json::object(), replies.sink()),
                             window, state_.get()));
  EXPECT_EQ(replies.wait().value, Json(nullptr));
  EXPECT_EQ(window.hides, 1);
}

TEST_F(DispatchTest, SessionStatusLooksAtBothRegistries) {
  const std::string local_id = "local-" + platform::new_uuid_v4();
  // Discards output and status, because only the terminal's presence in the registry matters here.
  struct QuietSink final : TerminalOutputSink {
    void publish_output(std::string_view) override {}
    void publish_status(TerminalStatus, std::optional<std::string>) override {}
  };
  // A bridge terminal without a socket: enough to be registered.
  state_->local_terminals.insert(
      local_id, local_pty::LocalTerminal::on_bridge(local_id, std::make_shared<QuietSink>(), {}));
  // A default-constructed session is enough: being registered is what makes it "connected".
  state_->sessions.insert("ssh-1", std::make_shared<sessions::SshSession>());

  expect_reply(invoke("session_status", {{"sessionId", local_id}}), ok("connected"), "local");
  expect_reply(invoke("session_status", {{"sessionId", "ssh-1"}}), ok("connected"), "ssh");
  // The id is in neither registry, which is a rejection and not a status of its own.
  expect_reply(invoke("session_status", {{"sessionId", "ssh-2"}}), rejected("会话不存在或已关闭"),
               "unknown");
  // Once removed, a session must be indistinguishable from one that never existed.
  state_->sessions.remove("ssh-1");
  expect_reply(invoke("session_status", {{"sessionId", "ssh-1"}}), rejected("会话不存在或已关闭"),
               "after removal");
  expect_reply(invoke("session_status", Json::object()),
               rejected("command session_status missing required key sessionId"), "no id");
}

TEST_F(DispatchTest, ClearFinishedTransfersAnswersTheRestNewestFirst) {
  // Reduces an answer to its ids in order, so that the comparisons show both which items remain
  // and how they are sorted.
  auto ids = [](const Reply& reply) {
    std::vector<std::string> out;
    for (const Json& item : reply.value) out.push_back(item.at("id").get<std::string>());
    return out;
  };
  const auto item_with = [](std::string id, TransferStatus status) {
    transfers::TransferItem item;
    item.id = std::move(id);
    item.status = status;
    return item;
  };
  // Inserted t1 then t2, and expected back as t2, t1. Running and Queued are unfinished, so this
  // first clearing removes nothing.
  state_->transfers.insert(item_with("t1", TransferStatus::Running));
  state_->transfers.insert(item_with("t2", TransferStatus::Queued));
  auto untouched = invoke("clear_finished_transfers");
  ASSERT_TRUE(untouched && untouched->success);
  EXPECT_EQ(ids(*untouched), (std::vector<std::string>{"t2", "t1"}));

  // Newest first the list is now t6, t5, t4, t3, t2, t1. Cancelled, Failed and Completed drop out,
  // while Paused counts as unfinished, which leaves t4, t2, t1.
  state_->transfers.insert(item_with("t3", TransferStatus::Completed));
  state_->transfers.insert(item_with("t4", TransferStatus::Paused));
  state_->transfers.insert(item_with("t5", TransferStatus::Failed));
  state_->transfers.insert(item_with("t6", TransferStatus::Cancelled));
  // The command takes no arguments, and a surplus member must not make it fail.
  auto cleared = invoke("clear_finished_transfers", {{"ignored", 1}});
  ASSERT_TRUE(cleared && cleared->success);
  EXPECT_EQ(ids(*cleared), (std::vector<std::string>{"t4", "t2", "t1"}));
  // Ids alone would not show a lost field, so one item is compared whole.
  EXPECT_EQ(cleared->value.at(0), transfers::transfer_item_to_json(item_with("t4", TransferStatus::Paused)));
  // The items must be gone from the state itself and not just left out of the answer.
  EXPECT_EQ(state_->transfers.list_newest_first().size(), 3u);
}

TEST_F(DispatchTest, SaveTextLogWritesTheBytesOrFailsAsIo) {
  const fs::path log = dir_ / "session.log";
  // The answer counts bytes, not characters: the text has six characters, but é takes two bytes in
  // UTF-8, which makes 7.
  expect_reply(invoke("save_text_log", {{"path", log.string()}, {"content", "héllo\n"}}), ok(7),
               "written");
  // Read in binary mode and compared byte for byte, newline included.
  std::ifstream in(log, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "héllo\n");

  // The parent directory does not exist and is not created for the caller, so opening the file
  // fails and the system's error text is passed on.
  auto failed =
      invoke("save_text_log", {{"path", (dir_ / "missing" / "x.log").string()}, {"content", "x"}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->value, Json("本地文件错误：No such file or directory (os error 2)"));
  expect_reply(invoke("save_text_log", {{"path", log.string()}}),
               rejected("command save_text_log missing required key content"), "no content");
}

TEST_F(DispatchTest, StoreCommandsRefuseBadArgumentsBeforeTouchingTheFiles) {
  expect_reply(invoke("update_connection", {{"id", 5}}),
               rejected("invalid args `id` for command `update_connection`: "
                        "invalid type: integer `5`, expected a string"),
               "numeric id");
  // The optional password is present and valid, yet the missing draft still decides the answer.
  expect_reply(invoke("update_connection", {{"id", "p1"}, {"password", "secret"}}),
               rejected("command update_connection missing required key draft"), "no draft");
  // The draft has a name and little else. Only the start of the message is compared, since rfind
  // with position 0 matches at the front alone; which missing field is named first stays open.
  auto bad_draft = invoke("save_connection", {{"draft", {{"name", "n"}}}});
  ASSERT_TRUE(bad_draft.has_value());
  EXPECT_FALSE(bad_draft->success);
  EXPECT_EQ(bad_draft->value.get<std::string>().rfind(
                "invalid args `draft` for command `save_connection`: missing field `", 0),
            0u)
      << bad_draft->value.dump();
  // Only the refusal is checked here; the exact wording for each kind of bad state is pinned in
  // the workbench test further down.
  auto bad_state = invoke("save_workbench_state", {{"workbenchState", "x"}});
  ASSERT_TRUE(bad_state.has_value());
  EXPECT_FALSE(bad_state->success);
  // Neither file existed before, so their absence shows that the refused calls wrote nothing. This
  // is checked before the load commands below run.
  EXPECT_FALSE(fs::exists(dir_ / "connections.json"));
  EXPECT_FALSE(fs::exists(dir_ / "workbench.json"));

  // With no files on disk, loading is no error: the list is empty and the workbench state comes
  // back with its defaults.
  expect_reply(invoke("list_connections"), ok(Json::array()), "empty list");
  auto loaded = invoke("load_workbench_state");
  ASSERT_TRUE(loaded && loaded->success);
  EXPECT_EQ(loaded->value.at("schema_version"), Json(1));
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// needs the file to exist has to check for that separately.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The page's arguments come first, the managed state after them: a bad
// argument is named even when the state is missing.
TEST_F(DispatchTest, ArgumentsAreReadBeforeTheManagedState) {
  // A complete, valid draft, so that in each case only the other argument can be at fault.
  const Json draft = parse(R"({"name":"n","host":"h","port":22,"username":"u","auth":"password"})");
  struct Case {
    const char* command;
    Json arguments;
    Reply expected;
  };
  // Every call is made without a state. The state is named only where all arguments are good: the
  // update with id, draft and no password reaches it, while the same call with password 1 stops at
  // the password. That password is optional, but it must be a string when given.
  const Case cases[] = {
      {"update_connection", {{"id", 5}, {"draft", draft}},
       rejected("invalid args `id` for command `update_connection`: "
                "invalid type: integer `5`, expected a string")},
      {"update_connection", {{"id", "p"}},
       rejected("command update_connection missing required key draft")},
      {"update_connection", {{"id", "p"}, {"draft", draft}, {"password", 1}},
       rejected("invalid args `password` for command `update_connection`: "
                "invalid type: integer `1`, expected a string")},
      {"update_connection", {{"id", "p"}, {"draft", draft}},
       rejected("state not managed for field `state` on command `update_connection`")},
      {"delete_connection", Json::object(),
       rejected("command delete_connection missing required key id")},
      {"export_connections", {{"path", nullptr}},
       rejected("invalid args `path` for command `export_connections`: "
                "invalid type: null, expected a string")},
      {"save_workbench_state", Json::object(),
       rejected("command save_workbench_state missing required key workbenchState")},
      {"session_status", {{"sessionId", "s"}},
       rejected("state not managed for field `state` on command `session_status`")},
  };
  for (const Case& c : cases) {
    expect_reply(call_with(registered_commands(), c.command, c.arguments, nullptr), c.expected,
                 std::string(c.command) + " " + c.arguments.dump());
  }
}

// The fuzz target reads every row's arguments through check_arguments, which
// must give the call's own rejection without running anything.
TEST_F(DispatchTest, ArgumentChecksRejectAsTheCallsDoAndRunNothing) {
  // A row without this function would slip past the checks unnoticed, so all registered rows are
  // covered and not just the ones in the cases.
  for (const CommandRow& row : registered_commands()) {
    EXPECT_NE(row.check_arguments, nullptr) << row.name;
  }
  struct Case {
    const char* command;
    Json arguments;
    // None means that the arguments read cleanly.
    std::optional<std::string> rejection;
  };
  const Case cases[] = {
      {"terminal_input", {{"sessionId", "s"}},
       "command terminal_input missing required key data"},
      {"terminal_resize", {{"sessionId", "s"}, {"columns", 80}, {"rows", -1}},
       "invalid args `rows` for command `terminal_resize`: invalid value: integer `-1`, "
       "expected u32"},
      {"delete_connection", Json::object(), "command delete_connection missing required key id"},
      // Read, not run: no file is written, though the body would write one.
      {"save_text_log", {{"path", (dir_ / "log.txt").string()}, {"content", "x"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const CommandRow* row = find_row(registered_commands(), c.command);
    ASSERT_TRUE(row != nullptr && row->check_arguments != nullptr) << c.command;
    const json::Document arguments = json::Document::from_json(c.arguments);
    // The state is null here, and a valid call still gives no rejection: the check covers what the
    // page sends and nothing else.
    EXPECT_EQ(row->check_arguments({c.command, arguments, handle_, nullptr}), c.rejection)
        << c.command;
    // The refused cases are also sent as real calls, so the two wordings cannot drift apart. The
    // accepted one is not sent, because its body would write the file whose absence is checked
    // below.
    if (c.rejection) {
      expect_reply(call_with(registered_commands(), c.command, c.arguments, state_.get()),
                   rejected(*c.rejection), c.command);
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "log.txt"));
}

TEST_F(DispatchTest, RejectedWorkbenchStatesLeaveTheFileItsBackupAndNoTemporary) {
  const fs::path workbench = dir_ / "workbench.json";
  const Json kept = parse(R"({"connection_meta":{"p1":{"group":"kept"}}})");
  // Saved twice because the first save finds no earlier file to keep; after the second there is a
  // backup to compare against.
  expect_reply(invoke("save_workbench_state", {{"workbenchState", kept}}), ok(nullptr), "first");
  expect_reply(invoke("save_workbench_state", {{"workbenchState", kept}}), ok(nullptr), "second");
  const std::string before = file_bytes(workbench);
  const std::string backup_before = file_bytes(dir_ / "workbench.json.backup");
  // file_bytes gives an empty string for a missing file, so without this check the comparisons in
  // the loop could pass with no backup at all.
  ASSERT_FALSE(backup_before.empty());

  const std::string prefix = "invalid args `workbenchState` for command `save_workbench_state`: ";
  // As text, the way the page's values arrive.
  struct Case {
    const char* state;
    std::string complaint;
  };
  const Case cases[] = {
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"history":[{"id":"h","command":"ls","timestamp":1,"server_id":"s",)"
       R"("server_name":"n","host":"h"}]})",
       "missing field `outcome`"},
      {R"({"history":null})", "invalid type: null, expected a sequence"},
      {R"({"connection_meta":null})", "invalid type: null, expected a map"},
      {R"({"connection_meta":[]})", "invalid type: sequence, expected a map"},
      {R"({"settings":{"font_size":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"([1,{},[],[],{},6])", "invalid length 6, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct WorkbenchState"},
      {R"("state")", "invalid type: string \"state\", expected struct WorkbenchState"},
      {"3", "invalid type: integer `3`, expected struct WorkbenchState"},
  };
  // After each refusal the file and its backup must hold the same bytes, and no temporary may
  // remain, so one bad save cannot show up as damage in a later case.
  for (const Case& c : cases) {
    expect_reply(invoke("save_workbench_state", {{"workbenchState", parse(c.state)}}),
                 rejected(prefix + c.complaint), c.state);
    EXPECT_EQ(file_bytes(workbench), before) << c.state;
    EXPECT_EQ(file_bytes(dir_ / "workbench.json.backup"), backup_before) << c.state;
    EXPECT_TRUE(testing_support::entries_named_like(dir_, "workbench.json.tmp").empty()) << c.state;
  }

  // Any version the page sends is stored as 1; a short array fills in defaults.
  expect_reply(invoke("save_workbench_state", {{"workbenchState", parse("[4294967295]")}}),
               ok(nullptr), "short array");
  // The array [4294967295] fills only the first member, the version, with the largest u32. It is
  // accepted, loaded back as 1, and connection_meta returns to an empty map, so the "kept" group
  // from before is replaced and not merged.
  auto loaded = invoke("load_workbench_state");
  ASSERT_TRUE(loaded && loaded->success);
  EXPECT_EQ(loaded->value.at("schema_version"), Json(1));
  EXPECT_EQ(loaded->value.at("connection_meta"), Json::object());
}

// A password profile updated without a password keeps its secret, so no
// keyring is needed to see the answer's form.
TEST_F(DispatchTest, UpdatedProfileIsAnsweredWithItsMembersInOrder) {
  // Stored with updated_at 5, a value so low that any current timestamp is greater.
  const store::ConnectionProfile saved{"p1", "web", "web.example", 22, "root",
                                       store::AuthMethod::Password, std::nullopt, 5};
  // Written directly through the store, so that the profile has a known id and time before the
  // command sees it.
  ASSERT_TRUE(store::write_database(dir_ / "connections.json", {1, {saved}}));
  const Json draft = parse(
      R"({"name":" renamed ","host":"http://web.example/","port":2222,"username":"u",)"
      R"("auth":"password","private_key_path":null,"unknown":1})");
  // An empty password counts as none given, which is what leaves the stored secret alone.
  auto updated = invoke("update_connection", {{"id", "p1"}, {"draft", draft}, {"password", ""}});
  ASSERT_TRUE(updated && updated->success) << (updated ? updated->value.dump() : "");
  std::vector<std::string> members;
  // The keys are gathered by iteration because their order is part of what is tested; the draft's
  // "unknown" must not appear among them.
  for (auto it = updated->value.begin(); it != updated->value.end(); ++it) {
    members.push_back(it.key());
  }
  EXPECT_EQ(members, (std::vector<std::string>{"id", "name", "host", "port", "username", "auth",
                                               "private_key_path", "updated_at"}));
  EXPECT_EQ(updated->value.at("id"), Json("p1"));
  EXPECT_EQ(updated->value.at("name"), Json("renamed"));
  EXPECT_EQ(updated->value.at("host"), Json("web.example"));
  EXPECT_EQ(updated->value.at("private_key_path"), Json(nullptr));
  // The update has to stamp a new time, not carry over the 5.
  EXPECT_GT(updated->value.at("updated_at").get<std::int64_t>(), 5);
  // Listing must return the very object that was answered, so the answer shows what was stored and
  // not just what was sent.
  expect_reply(invoke("list_connections"), ok(Json::array({updated->value})), "listed");

  // An id that is not in the file is refused; updating never creates a profile.
  expect_reply(invoke("update_connection", {{"id", "p2"}, {"draft", draft}}),
               rejected("连接配置不存在"), "unknown id");
}

TEST_F(DispatchTest, BundleCommandsAnswerTheNumberOfConnections) {
  const fs::path bundle = dir_ / "bundle.json";
  // An empty store still exports a complete bundle, which the import below accepts with the count
  // 0.
  expect_reply(invoke("export_connections", {{"path", bundle.string()}}), ok(0), "export");
  // Fixes the start of the file: two-space indentation with the schema version as the first
  // member.
  EXPECT_TRUE(file_bytes(bundle).starts_with("{\n  \"schema_version\": 1,\n"));
  expect_reply(invoke("import_connections", {{"path", bundle.string()}}), ok(0), "import");
  expect_reply(invoke("import_connections", {{"path", (dir_ / "nowhere.json").string()}}),
               rejected("本地文件错误：No such file or directory (os error 2)"), "missing");
}

using testing_support::run_and_capture;

TEST_F(DispatchTest, InvokeToolRunsOneCommandAgainstTheDataDirectory) {
  // Builds the start of a shell command that points the tool at this test's directory. The paths
  // are put in single quotes, so they must not contain one themselves.
  const std::string prefix =
      "VELKANTER_DATA_DIR='" + dir_.string() + "' '" + VELKANTER_INVOKE_BINARY + "' ";
  struct Case {
    const char* arguments;
    const char* output;
    int exit_code;
  };
  // The exit code separates the outcomes: 0 for an answer, 1 for a command that refused, 2 when
  // the command is unknown or its arguments are not an object. In that last case standard output
  // stays empty. The duplicate members are sent as raw text, so it is the tool's own reading that
  // has to notice them.
  const Case cases[] = {
      {"list_connections '{}'", "{\"ok\":[]}\n", 0},
      {"session_status '{\"sessionId\":\"x\"}'", "{\"error\":\"会话不存在或已关闭\"}\n", 1},
      {"session_status '{}'",
       "{\"error\":\"command session_status missing required key sessionId\"}\n", 1},
      {"List_connections '{}'", "{\"error\":\"command List_connections not found\"}\n", 2},
      {"list_connections '[1]'", "", 2},
      // A member given twice is refused, as in the window.
      {"session_status '{\"sessionId\":\"a\",\"sessionId\":\"b\"}'",
       "{\"error\":\"invalid args `sessionId` for command `session_status`: duplicate field `sessionId`\"}\n",
       1},
      {"save_connection '{\"draft\":{\"name\":\"a\",\"name\":\"b\"}}'",
       "{\"error\":\"invalid args `draft` for command `save_connection`: duplicate field `name`\"}\n", 1},
  };
  for (const Case& c : cases) {
    int exit_code = 0;
    // Standard error is dropped, so the comparison covers standard output alone.
    EXPECT_EQ(run_and_capture(prefix + c.arguments + " 2>/dev/null", exit_code), c.output)
        << c.arguments;
    EXPECT_EQ(exit_code, c.exit_code) << c.arguments;
  }
}

// Several processes saving at once (scripts, velkanter-invoke beside the
// window): every save that answered ok is in the file. A shared temporary
// name lost saves and failed others with ENOENT; unlocked read-modify-writes
// lost the saves another process made in between.
TEST_F(DispatchTest, SavesFromSeveralProcessesAreAllKept) {
  // Four writers with 15 saves each make 60 profiles, the number that all the checks below come
  // down to.
  constexpr int kProcesses = 4;
  constexpr int kSavesEach = 15;
  // A key profile without a passphrase needs no keyring.
  const fs::path script = dir_ / "writer.sh";
  // The first script argument is the writer's number, so the names run from p0-1 to p3-15 and no
  // two are equal. Standard error is merged into the output, so that a failure shows up among the
  // answers.
  testing_support::write_file(
      script, "for i in $(seq 1 " + std::to_string(kSavesEach) + "); do\n"
              "  \"$INVOKE\" save_connection \"{\\\"draft\\\":{\\\"name\\\":\\\"p$1-$i\\\","
              "\\\"host\\\":\\\"h\\\",\\\"port\\\":22,\\\"username\\\":\\\"u\\\","
              "\\\"auth\\\":\\\"private_key\\\",\\\"private_key_path\\\":\\\"/k\\\"}}\" 2>&1\n"
              "done\n");
  std::vector<FILE*> writers;
  // All writers are started before any output is read. Reading one to its end inside this loop
  // would run them one after another, and nothing would compete for the file.
  for (int process = 0; process < kProcesses; ++process) {
    const std::string command = "VELKANTER_DATA_DIR='" + dir_.string() + "' INVOKE='" +
                                VELKANTER_INVOKE_BINARY + "' bash '" + script.string() + "' " +
                                std::to_string(process);
    writers.push_back(::popen(command.c_str(), "r"));
    ASSERT_NE(writers.back(), nullptr);
  }
  std::vector<std::string> answers;
  // Each pipe is read to its end before pclose, which waits for the process. Once this loop is
  // done, all writers have finished and the file can be examined.
  for (FILE* writer : writers) {
    // Each answer is one line and has to fit in this buffer; a longer one would be split in two
    // and upset the count.
    char line[8192];
    while (std::fgets(line, sizeof line, writer) != nullptr) answers.emplace_back(line);
    ::pclose(writer);
  }
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kProcesses * kSavesEach));
  // A save answers with the stored profile, an object, hence the second brace.
  for (const std::string& answer : answers) EXPECT_TRUE(answer.starts_with("{\"ok\":{")) << answer;

  auto profiles = store::load_profiles(dir_ / "connections.json");
  ASSERT_TRUE(profiles) << display_app_error(profiles.error());
  // The set shows whether the names are distinct. With the list size alone, a profile stored twice
  // could hide one that was lost; with the set alone, a duplicate would go unseen.
  std::set<std::string> names;
  for (const auto& profile : *profiles) names.insert(profile.name);
  EXPECT_EQ(profiles->size(), static_cast<std::size_t>(kProcesses * kSavesEach));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kProcesses * kSavesEach));
  // No writer may leave its temporary file behind, even when several were saving at the same time.
  EXPECT_TRUE(testing_support::entries_named_like(dir_, "connections.json.tmp").empty());
}

}  // namespace
}  // namespace velkanter::app
