// Tray texts, the close policy, the elevation answers and the relaunch steps.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/app_state.hpp"
#include "app/elevation.hpp"
#include "app/instance_guard_slot.hpp"
#include "app/shell_commands.hpp"
#include "platform/privilege.hpp"
#include "platform/random.hpp"

namespace velkanter::app {
namespace {

namespace fs = std::filesystem;

// A directory that lives as long as the object. The random part of its name keeps tests that run
// at the same time apart.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("velkanter-shell-" + platform::new_uuid_v4())) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The lambda holds its own copy of the map, so the lookup stays valid after the caller's map is
// gone. An absent name gives nullopt, which differs from a name set to an empty string.
EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(TrayTexts, FollowTheLanguage) {
  const TrayTexts english{"Show Velkanter", "Quit Velkanter"};
  const TrayTexts chinese{"显示 Velkanter", "退出 Velkanter"};
  // Matching ignores case and the blanks around the value, the ideographic space U+3000 included,
  // and "english" shows that more letters may follow "en".
  for (const char* language : {" EN-us ", "en", "english", "En", "\u3000en\u3000"}) {
    EXPECT_EQ(tray_texts(language), english) << language;
  }
  // Whatever does not start with "en" after trimming gets the Chinese texts. " e n" is among them
  // because the blank inside it stays.
  for (const char* language : {"e", "", "zh-CN", "fr", " e n"}) {
    EXPECT_EQ(tray_texts(language), chinese) << language;
  }
}

// Keeps each text it was given, in order, so a test can see how often a text was set and not only
// the last one.
class FakeTrayItem final : public TrayMenuItem {
 public:
  void set_text(std::string_view text) override { texts.emplace_back(text); }
  std::string text() const override { return texts.empty() ? std::string() : texts.back(); }
  std::vector<std::string> texts;
};

// Gives each test an application state whose files lie in a directory of its own. dir_ is declared
// before state_ and so is destroyed after it.
class ShellStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<AppState>(
        AppStateParts{dir_.path() / "connections.json", dir_.path() / "workbench.json",
                      host_keys::KnownHostStore(dir_.path() / "known_hosts", {}), std::nullopt},
        1);
  }
  void write_workbench(const std::string& text) {
    // The stream is a temporary: it replaces the old content and is closed at the end of the
    // statement, so the text is in the file before the next read.
    std::ofstream(dir_.path() / "workbench.json") << text;
  }

  TempDir dir_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ShellStateTest, SyncTrayLanguageSetsBothItemsOnceTheTrayExists) {
  commands::sync_tray_language("en", *state_);  // no tray yet: nothing to do
  auto show = std::make_shared<FakeTrayItem>();
  auto quit = std::make_shared<FakeTrayItem>();
  // The call made before this point leaves no trace: the lists checked below hold just the two
  // texts set afterwards.
  state_->tray_menu.with([&](auto& items) { items = TrayMenuItems{show, quit}; });
  commands::sync_tray_language(" EN-us ", *state_);
  commands::sync_tray_language("zh-CN", *state_);
  EXPECT_EQ(show->texts, (std::vector<std::string>{"Show Velkanter", "显示 Velkanter"}));
  EXPECT_EQ(quit->texts, (std::vector<std::string>{"Quit Velkanter", "退出 Velkanter"}));
  // The same version text is expected by the plugin:app|version row in shell_page_test.cpp, so
  // both change together.
  EXPECT_EQ(commands::app_version(), "1.3.3");
}

TEST_F(ShellStateTest, TheClosePolicyIsReadAnewAndAsksWhenUnsure) {
  // The one path is read again after each rewrite, so an answer remembered from an earlier read
  // would fail. A missing file and broken JSON both fall back to Ask.
  EXPECT_EQ(read_close_action(state_->workbench_path), CloseAction::Ask) << "no file";
  write_workbench(R"({"schema_version":1,"settings":{"close_action":"tray"}})");
  EXPECT_EQ(read_close_action(state_->workbench_path), CloseAction::HideToTray);
  write_workbench(R"({"schema_version":1,"settings":{"close_action":"exit"}})");
  EXPECT_EQ(read_close_action(state_->workbench_path), CloseAction::Close);
  write_workbench("{ broken");
  EXPECT_EQ(read_close_action(state_->workbench_path), CloseAction::Ask);
  // The stored value is compared exactly: other case or a trailing blank makes it unknown, and
  // unknown means Ask.
  for (const char* value : {"Tray", "", "ask", "exit ", "EXIT"}) {
    EXPECT_EQ(close_action_from(value), CloseAction::Ask) << value;
  }
}

TEST(ElevationStatus, AnswersForEachSituation) {
  // The account may be absent on the test machine; the row that needs it is then left out and the
  // others still run.
  const auto nobody = platform::find_account(65534);
  struct Case {
    bool elevated;
    std::map<std::string, std::string> environment;
    ElevationStatus expected;
  };
  std::vector<Case> cases{
      {false, {}, {false, true, false}},
      {true, {}, {true, false, false}},              // root logged in as root
      {true, {{"PKEXEC_UID", "0"}}, {true, true, false}},  // the desktop itself is root
      {true, {{"SUDO_UID", "not-a-number"}}, {true, true, false}},
  };
  // The only row whose third flag is true: the variable names an existing account other than root.
  // An id of 0 and text that is not a number leave that flag false in the rows above.
  if (nobody) cases.push_back({true, {{"SUDO_UID", "65534"}}, {true, true, true}});
  for (const Case& c : cases) {
    EXPECT_EQ(elevation_status_for(c.elevated, environment_of(c.environment)), c.expected);
  }
  EXPECT_EQ(elevation_status_to_json({true, false, false}).dump(),
            R"({"is_elevated":true,"uac_split_token":false,"can_deelevate":false})");
}

TEST(ElevationStatus, DesktopUserFailuresCarryTheirTexts) {
  struct Case {
    std::map<std::string, std::string> environment;
    AppError expected;
  };
  // The rows fail one stage further each time: no variable at all, a value that is not wholly a
  // number ("12x" is not read as 12), a number without an account, and an account that is root.
  // The third row relies on the machine having no user 3999999.
  const std::vector<Case> cases{
      {{}, AppError::validation("未找到桌面 Shell 窗口，无法降权切换")},
      {{{"PKEXEC_UID", "12x"}}, AppError::io("无法获取桌面 Shell 进程 PID")},
      {{{"PKEXEC_UID", "3999999"}}, AppError::io("无法读取桌面 Shell 用户令牌")},
      {{{"PKEXEC_UID", "0"}},
       AppError::validation("当前桌面环境本身运行于管理员会话（可能已关闭 UAC 或使用内置管理员账户），"
                            "无法降权为标准用户")},
  };
  for (const Case& c : cases) {
    const auto found = find_desktop_user(environment_of(c.environment));
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), c.expected) << display_app_error(c.expected);
  }
}

// A relaunch whose steps are recorded instead of run.
struct FakeSystem {
  // The defaults describe a relaunch to administrator that succeeds: not elevated yet, the
  // launcher started, and empty error codes, which mean no error. A test changes only what should
  // go wrong.
  bool elevated = false;
  platform::ElevatedLaunchOutcome outcome{platform::ElevatedLaunchOutcome::Kind::Started, 0, 0};
  std::error_code user_launch;
  std::error_code executable_error;
  std::map<std::string, std::string> environment{{"PKEXEC_UID", "65534"}};
  std::vector<std::string> steps;

  // The callbacks keep a pointer to this object, so it must outlive the returned value, and they
  // read elevated and the outcomes when they are called. The environment is copied here, so
  // changes to it must come before this call.
  RelaunchSystem system() {
    RelaunchSystem out;
    out.is_elevated = [this] { return elevated; };
    out.environment = environment_of(environment);
    out.executable = [this](fs::path& path) {
      path = "/opt/velkanter/velkanter";
      return executable_error;
    };
    out.launch_elevated = [this](const fs::path& program, const std::optional<fs::path>&) {
      steps.push_back("elevated " + program.string());
      return outcome;
    };
    out.launch_as_user = [this](const platform::UserAccount& account, const fs::path& program,
                                const std::optional<fs::path>&) {
      steps.push_back("as " + std::to_string(account.uid) + " " + program.string());
      return user_launch;
    };
    out.schedule_exit = [this](AppHandle&) { steps.push_back("exit scheduled"); };
    return out;
  }
};

// Adds a real instance guard, taken in a scratch directory, to the application state, so the tests
// can watch it being released and taken back.
class RelaunchTest : public ShellStateTest {
 protected:
  void SetUp() override {
    ShellStateTest::SetUp();
    // The relaunch functions receive no directory as an argument, so the one that belongs to this
    // guard is made known beforehand.
    remember_instance_directory(guard_dir_.path());
    auto guard = single_instance::acquire_single_instance(guard_dir_.path());
    // A fatal failure in SetUp keeps the test body from running, so no test starts without the
    // guard.
    ASSERT_TRUE(guard.acquired);
    state_->instance_guard.with([&](auto& slot) { slot = std::move(guard.handle); });
  }
  bool holds_guard() {
    return state_->instance_guard.with([](auto& slot) { return slot.has_value() && slot->held(); });
  }
  // Whether another start could take the guard now.
  bool guard_free() {
    // Tries a real acquisition in the directory used by SetUp, so the answer comes from the lock
    // itself and not from the state's own slot.
    auto other = single_instance::acquire_single_instance(guard_dir_.path());
    return other.acquired;
  }

  TempDir guard_dir_;
  HeadlessAppHandle handle_;
};

TEST_F(RelaunchTest, AlreadyInTheWantedModeNothingHappens) {
  FakeSystem fake;
  fake.elevated = true;
  // Being in the wanted mode already counts as success, yet nothing is launched and the guard
  // stays held.
  EXPECT_TRUE(relaunch_as_admin_with(fake.system(), handle_, *state_).has_value());
  fake.elevated = false;
  EXPECT_TRUE(relaunch_as_standard_with(fake.system(), handle_, *state_).has_value());
  EXPECT_TRUE(fake.steps.empty());
  EXPECT_TRUE(holds_guard());
}

TEST_F(RelaunchTest, ASuccessfulLaunchReleasesTheGuardAndSchedulesTheExit) {
  FakeSystem fake;
  ASSERT_TRUE(relaunch_as_admin_with(fake.system(), handle_, *state_).has_value());
  // The order matters too: the exit is scheduled only after the launch, so a failed launch can
  // still leave this copy running.
  EXPECT_EQ(fake.steps,
            (std::vector<std::string>{"elevated /opt/velkanter/velkanter", "exit scheduled"}));
  EXPECT_FALSE(holds_guard());
  EXPECT_TRUE(guard_free()) << "the new copy can take the guard";
}

TEST_F(RelaunchTest, FailuresTakeTheGuardBackAndAnswerTheirTexts) {
  using Kind = platform::ElevatedLaunchOutcome::Kind;
  struct Case {
    std::function<void(FakeSystem&)> arrange;
    bool to_admin;
    AppError expected;
  };
  // The texts carry the numbers of the failure: an outcome of {Failed, 1, 0} appears as code 1 and
  // system error 0, and the error codes end in their errno values, 2 for a missing file and 13 for
  // a denied permission.
  const std::vector<Case> cases{
      {[](FakeSystem& f) { f.outcome = {Kind::Refused, 126, 0}; }, true,
       AppError::validation("已取消管理员授权，或权限请求被拒绝")},
      {[](FakeSystem& f) { f.outcome = {Kind::Failed, 1, 0}; }, true,
       AppError::io("以管理员权限启动失败（ShellExecute 错误码 1 / 系统错误 0）")},
      {[](FakeSystem& f) { f.executable_error = std::make_error_code(std::errc::no_such_file_or_directory); },
       true, AppError::io("无法获取当前程序路径：No such file or directory (os error 2)")},
      {[](FakeSystem& f) {
         f.elevated = true;
         // Without the variable no desktop user is found, so this row fails before any launch. The
         // next row keeps the default id 65534 and gets as far as the launch itself.
         f.environment.clear();
       },
       false, AppError::validation("未找到桌面 Shell 窗口，无法降权切换")},
      {[](FakeSystem& f) {
         f.elevated = true;
         f.user_launch = std::make_error_code(std::errc::permission_denied);
       },
       false, AppError::io("以标准权限重启失败：Permission denied (os error 13)")},
  };
  // The row with the denied launch needs this account; without it the failure would be a different
  // one.
  if (!platform::find_account(65534)) GTEST_SKIP() << "no account 65534 on this machine";
  for (const Case& c : cases) {
    FakeSystem fake;
    // Must come before system(), which copies the environment as it stands at that moment.
    c.arrange(fake);
    const auto result = c.to_admin ? relaunch_as_admin_with(fake.system(), handle_, *state_)
                                   : relaunch_as_standard_with(fake.system(), handle_, *state_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << display_app_error(c.expected);
    // The guard is shared by all rows, so holding it here is also the starting point of the next
    // row.
    EXPECT_TRUE(holds_guard()) << display_app_error(c.expected);
    // A launch attempt may have been recorded, but after a failure the program must not be on its
    // way out.
    for (const auto& step : fake.steps) EXPECT_NE(step, "exit scheduled");
  }
}

TEST_F(RelaunchTest, TheExitComesAbout120MillisecondsLater) {
  schedule_app_exit(handle_);
  // Checked straight after scheduling: the request must not be made within the call.
  EXPECT_TRUE(handle_.exit_requests().empty());
  // Polls with a generous limit, so a slow machine does not fail the test and a fast one does not
  // wait for long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (handle_.exit_requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(handle_.exit_requests(), std::vector<int>{0});
}

// pkexec stand-ins: the outcome is read from how the launcher ends, or from
// its real user id turning into root.
TEST(ElevatedLaunch, TheLauncherOutcomeIsRead) {
  TempDir dir;
  const auto launcher = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    // The stream is closed at the end of this statement. That has to happen before the script is
    // started, as Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  };
  // A launcher that ends with 126 counts as refused by the user; another code such as 3 is a
  // failure and is passed on in launcher_code.
  auto refused = platform::launch_elevated("/bin/true", std::nullopt, launcher("cancel", "exit 126"));
  EXPECT_EQ(refused.kind, platform::ElevatedLaunchOutcome::Kind::Refused);
  auto failed = platform::launch_elevated("/bin/true", std::nullopt, launcher("fail", "exit 3"));
  EXPECT_EQ(failed.kind, platform::ElevatedLaunchOutcome::Kind::Failed);
  EXPECT_EQ(failed.launcher_code, 3);
  auto missing = platform::launch_elevated("/bin/true", std::nullopt,
                                           (dir.path() / "no-such-launcher").string());
  EXPECT_EQ(missing.kind, platform::ElevatedLaunchOutcome::Kind::Failed);
  // Either number may carry the reason, so the check asks only that they do not both stay 0.
  EXPECT_NE(missing.launcher_code + missing.system_error, 0);
}

TEST(UserLaunch, RunsTheProgramAsTheUserWithItsGroupsAndHome) {
  // Switching to another user and group is open to root alone.
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  const auto nobody = platform::find_account(65534);
  if (!nobody) GTEST_SKIP() << "no account 65534";
  TempDir dir;
  // The launched user is not the owner, yet has to enter this directory and create the report in
  // it.
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path report = dir.path() / "report";
  pid_t pid = 0;
  // The first command creates the file and the others append, giving four lines in the order read
  // below: user id, group id, home and working directory.
  const std::string script = "id -u > '" + report.string() + "'; id -g >> '" + report.string() +
                             "'; echo \"$HOME\" >> '" + report.string() + "'; pwd >> '" +
                             report.string() + "'";
  // The result is an error code, so false means that the program was started.
  ASSERT_FALSE(platform::launch_as_user(*nobody, "/bin/sh", {"-c", script}, dir.path(), &pid));
  int status = 0;
  // Waits for the script to end, since the report is complete only then, and reaps the child.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(report);
  std::string uid, gid, home, cwd;
  std::getline(in, uid);
  std::getline(in, gid);
  std::getline(in, home);
  std::getline(in, cwd);
  EXPECT_EQ(uid, "65534");
  EXPECT_EQ(gid, std::to_string(nobody->gid));
  EXPECT_EQ(home, nobody->home);
  EXPECT_EQ(fs::path(cwd), dir.path());

  // A program that cannot be executed is reported to the caller as an error code, not merely as
  // the exit status of a child.
  const auto missing = platform::launch_as_user(*nobody, dir.path() / "missing", {}, std::nullopt);
  EXPECT_EQ(missing, std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace velkanter::app
