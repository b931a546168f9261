/*
 * Exercises loading and saving the workbench state as commands, with values shaped like those the
 * page sends. from_page turns a JSON value into a WorkbenchState, save_workbench_state puts it on
 * disk, and load_workbench_state must then answer the same state with schema version 1. The
 * remaining tests cover refusals: a load or save that fails has to leave the bytes already on disk
 * as they were.
 */
#include "store/workbench_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/random.hpp"
#include "test_files.hpp"

namespace velkanter::store {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// The page's value, read as the dispatcher reads the "workbenchState" argument.
json::ReadResult<WorkbenchState> from_page(const json::Json& value) {
  const json::Document doc = json::Document::from_json(value);
  return read_workbench_state(doc, doc.root());
}

class WorkbenchCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "workbench.json";
  }

  // Members are initialised in declaration order, so scratch_ has to stand before dir_, which
  // takes its path.
  testing_support::ScratchDirectory scratch_{"workbench-cmd"};
  fs::path dir_ = scratch_.path();
  fs::path path_;
};

TEST_F(WorkbenchCommandsTest, LoadWithoutAFileAnswersTheDefaultsAndCreatesNothing) {
  auto loaded = load_workbench_state(path_);
  ASSERT_TRUE(loaded) << display_app_error(loaded.error());
  EXPECT_EQ(*loaded, default_workbench_state());
  EXPECT_EQ(loaded->schema_version, 1u);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(WorkbenchCommandsTest, LoadFailuresAreTheFilesStorageErrors) {
  write_file(path_, R"({"schema_version": 2})");
  // 2 is the first version above the supported one, and it gets its own message instead of the
  // format error below.
  EXPECT_EQ(load_workbench_state(path_).error(),
            AppError::storage("工作台配置来自更新版本，请先升级应用"));
  write_file(path_, R"({"history": null})");
  auto bad = load_workbench_state(path_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("工作台配置格式无效：")) << bad.error().text();
  EXPECT_EQ(read_file(path_), R"({"history": null})");
}

TEST_F(WorkbenchCommandsTest, SavedStateIsWhatTheNextLoadAnswersWithVersionOne) {
  // The page may send whatever version fits in 32 bits, but the file gets 1. Were 7 stored as it
  // came, the next load would refuse the file as coming from a newer version.
  for (std::uint64_t version : {0ull, 7ull, 4294967295ull}) {
    SCOPED_TRACE(version);
    json::Json page = {
        {"schema_version", version},
        {"connection_meta", {{"p1", {{"group", "g"}, {"unknown", 1}}}}},
        {"snippets",
         {{{"id", "s"}, {"name", "n"}, {"command", "ls"}, {"group", ""}, {"updated_at", 3}}}},
        {"settings", {{"metrics_warn_percent", 80}, {"alert_rules", {{{"metric", "memory"}}}}}},
    };
    auto state = from_page(page);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(save_workbench_state(path_, *state));

    const std::string text = read_file(path_);
    EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,")) << text;
    EXPECT_NE(text.find("\"metrics_warn_percent\": 80.0"), std::string::npos);
    // The page left shortcut out; the writer still emits the member, as null.
    EXPECT_NE(text.find("\"shortcut\": null"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);

    auto loaded = load_workbench_state(path_);
    ASSERT_TRUE(loaded) << display_app_error(loaded.error());
    WorkbenchState expected = *state;
    expected.schema_version = 1;
    // The rule came without an id and got one in from_page. Equality holds only because that id
    // was saved: left out of the file, it would be generated anew on load and differ.
    EXPECT_EQ(*loaded, expected);
    ASSERT_EQ(loaded->settings.alert_rules.size(), 1u);
    EXPECT_EQ(loaded->settings.alert_rules[0].id.size(), 36u);
    // Saving what was loaded changes nothing.
    ASSERT_TRUE(save_workbench_state(path_, *loaded));
    EXPECT_EQ(read_file(path_), text);
  }
}

TEST_F(WorkbenchCommandsTest, SavingAnEmptyObjectStoresTheDefaults) {
  ASSERT_TRUE(save_workbench_state(path_, from_page(json::Json::object()).value()));
  EXPECT_EQ(load_workbench_state(path_).value(), default_workbench_state());
  // Read by position, the single element 1 is the schema version, so the rest is again the
  // defaults.
  ASSERT_TRUE(save_workbench_state(path_, from_page(json::Json::array({1})).value()));
  EXPECT_EQ(load_workbench_state(path_).value(), default_workbench_state());
}

TEST_F(WorkbenchCommandsTest, RejectedSavesLeaveTheFileByteForByte) {
  WorkbenchState first = default_workbench_state();
  // The group makes this state differ from the defaults that the last save of this test tries to
  // write; otherwise unchanged bytes would prove nothing.
  first.connection_meta["p1"].group = "kept";
  ASSERT_TRUE(save_workbench_state(path_, first));
  ASSERT_TRUE(save_workbench_state(path_, first));  // so that a backup exists as well
  const std::string before = read_file(path_);
  const std::string backup_before = read_file(dir_ / "workbench.json.backup");

  // A number beyond the 32-bit range reads as infinite and could not be read
  // back from the file, so it is refused before anything is written.
  auto infinite = from_page({{"settings", {{"metrics_danger_percent", 1e39}}}});
  ASSERT_TRUE(infinite) << infinite.error();
  auto refused = save_workbench_state(path_, *infinite);
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_file(path_), before);
  EXPECT_EQ(read_file(dir_ / "workbench.json.backup"), backup_before);
  // The refusal must not leave a half-finished temporary file beside the real one either.
  EXPECT_TRUE(testing_support::entries_named_like(dir_, "workbench.json.tmp").empty());

  // A failed write: the backup copy cannot be made.
  fs::rename(dir_ / "workbench.json.backup", dir_ / "backup-aside");
  // A directory under the backup's name blocks the copy. The old backup has to be moved aside
  // first, since the directory cannot be created while a file holds that name.
  fs::create_directory(dir_ / "workbench.json.backup");
  auto failed = save_workbench_state(path_, default_workbench_state());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Storage);
  // The backup step fails before the main file is replaced, so the "kept" state is still there.
  EXPECT_EQ(read_file(path_), before);
}

}  // namespace
}  // namespace velkanter::store

namespace velkanter::store {
namespace {

// Values built natively rather than parsed: signed integers are range-checked
// like parsed ones, and the first bad member reported is the first by name.
TEST(WorkbenchFromNativeValues, AreReadAsTheParsedPageValueWouldBe) {
  // 70000 fits the signed 64-bit source but not the 16-bit font_size, whose maximum is 65535.
  const json::Json wide = {{"settings", {{"font_size", std::int64_t{70000}}}}};
  auto refused = from_page(wide);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("integer `70000`"), std::string::npos) << refused.error();

  json::Json two_faults = json::Json::object();
  two_faults["settings"] = {{"font_size", "x"}};
  // Added after settings, yet reported before it, so insertion order does not decide which fault
  // is named.
  two_faults["history"] = 5;
  auto first = from_page(two_faults);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("integer `5`"), std::string::npos) << first.error();
}

}  // namespace
}  // namespace velkanter::store
