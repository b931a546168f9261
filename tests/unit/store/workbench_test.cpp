/*
 * Covers the workbench file itself: which documents load_workbench accepts, the error text for
 * those it refuses, and the exact bytes write_workbench leaves. Tests put a text on disk with
 * load_text or load_ok, or send a state through round_trip, all using the fixture's one path, so a
 * later call replaces what an earlier one left there. A missing file counts as the default state,
 * whereas a malformed, newer or unreadable one is a storage error. Writing normalises the
 * document, refuses non-finite settings before touching the disk and keeps the previous file as a
 * backup.
 */
#include "store/workbench.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "platform/random.hpp"
#include "test_files.hpp"

namespace velkanter::store {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

class WorkbenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "workbench.json";
  }

  // Replaces whatever is at path_ before loading. Tests rely on this when they look at the file
  // after a failed load or write over it later.
  AppResult<WorkbenchState> load_text(const std::string& text) {
    write_file(path_, text);
    return load_workbench(path_);
  }
  // A refused text is recorded without ending the test, and a value-initialised state stands in
  // for the result.
  WorkbenchState load_ok(const std::string& text) {
    auto state = load_text(text);
    EXPECT_TRUE(state.has_value()) << text << " -> "
                                   << (state ? "" : display_app_error(state.error()));
    return state ? *state : WorkbenchState{};
  }
  // Writes the state and loads it back, checking the write succeeded.
  WorkbenchState round_trip(const WorkbenchState& state) {
    auto written = write_workbench(path_, state);
    EXPECT_TRUE(written.has_value()) << (written ? "" : display_app_error(written.error()));
    auto loaded = load_workbench(path_);
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : display_app_error(loaded.error()));
    return loaded ? *loaded : WorkbenchState{};
  }

  // dir_ is initialised from scratch_, so their order of declaration matters.
  testing_support::ScratchDirectory scratch_{"workbench"};
  fs::path dir_ = scratch_.path();
  fs::path path_;
};

TEST_F(WorkbenchTest, MissingFileReadsAsDefaultAndCreatesNothing) {
  auto state = load_workbench(path_);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, default_workbench_state());
  EXPECT_EQ(state->schema_version, 1u);
  EXPECT_TRUE(state->connection_meta.empty());
  EXPECT_TRUE(state->history.empty());
  EXPECT_TRUE(state->snippets.empty());
  EXPECT_EQ(state->settings, default_settings());
  // Stronger than checking path_ alone: no temporary or backup file may appear either.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(WorkbenchTest, DefaultStateIsWrittenExactlyAsTheGoldenFile) {
  const std::string golden = read_file(fs::path(VELKANTER_TEST_DATA_DIR) / "workbench_default.json");
  // Stops on an empty golden text, so that a problem with the test data is not reported as a
  // difference in the written file.
  ASSERT_FALSE(golden.empty());
  ASSERT_TRUE(write_workbench(path_, default_workbench_state()).has_value());
  EXPECT_EQ(read_file(path_), golden);
  EXPECT_FALSE(fs::exists(dir_ / "workbench.json.tmp"));
  // The first write has no earlier file to keep, so it makes no backup.
  EXPECT_FALSE(fs::exists(dir_ / "workbench.json.backup"));
  EXPECT_EQ(load_ok(golden), default_workbench_state());
}

// An unknown member whose value nests `depth` arrays, inside the root object.
std::string nested_unknown_member(std::size_t depth) {
  // With depth 2 this gives {"other": [[]]}. Ten characters stand before the first bracket, which
  // the column expected for the recursion error depends on.
  return R"({"other": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(WorkbenchTest, EmptyAndMinimalDocumentsLoadAsDefault) {
  // Versions 0 and 1 both load and come out as 1, because the result must equal the default state.
  // The last text has 127 arrays inside the root object, 128 levels in all, which is the deepest
  // nesting accepted.
  const std::string texts[] = {"{}", "[]", "{}\n", " \t\r\n{}\n\n", R"({"schema_version": 0})",
                               R"({"schema_version": 1})", "[0]", R"({"other": [1, {"x": null}]})",
                               nested_unknown_member(127)};
  for (const std::string& text : texts) {
    EXPECT_EQ(load_ok(text), default_workbench_state()) << text;
  }
}

TEST_F(WorkbenchTest, NewerSchemaIsRefused) {
  // 4294967295 is the largest 32-bit value, so it is still a readable number and must fail on the
  // version rule, not as a format error.
  for (const char* text : {R"({"schema_version": 2})", R"({"schema_version": 4294967295})"}) {
    auto state = load_text(text);
    ASSERT_FALSE(state.has_value()) << text;
    EXPECT_EQ(state.error(), AppError::storage("工作台配置来自更新版本，请先升级应用"));
  }
}

TEST_F(WorkbenchTest, MalformedDocumentsFailWithTheFormatError) {
  // An empty message_part is found in every string, so such rows check just the prefix, the
  // position and the untouched file.
  struct Case {
    std::string text;
    const char* message_part;
  };
  // Fields with a fixed set of members refuse duplicates and surplus elements. History entries and
  // snippets also need their full 7 elements in array form, while ConnectionMeta may stop early.
  // Numbers sit just past their widths: 4294967296 for u32, 9223372036854775808 for i64. At 128
  // arrays the root object makes 129 levels, and the fault is at the 128th bracket, column 10 +
  // 128 = 138.
  const Case cases[] = {
      {"", ""},
      {" \n\t", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"{} x", ""},
      {"{}{}", ""},
      {"null", "struct WorkbenchState"},
      {R"("state")", "struct WorkbenchState"},
      {"3", "struct WorkbenchState"},
      {"true", "struct WorkbenchState"},
      {R"({"schema_version": -1})", "integer `-1`"},
      {R"({"schema_version": 4294967296})", "u32"},
      {R"({"schema_version": 1.5})", "floating point `1.5`"},
      {R"({"schema_version": 1.0})", "floating point `1.0`"},
      {R"({"schema_version": "1"})", "string \"1\""},
      {R"({"schema_version": null})", "null"},
      {R"({"history": [], "history": []})", "duplicate field `history`"},
      {R"({"connection_meta": null})", "expected a map"},
      {R"({"connection_meta": []})", "expected a map"},
      {R"({"connection_meta": {"p": null}})", "struct ConnectionMeta"},
      {R"({"connection_meta": {"p": {"group": null}}})", "expected a string"},
      {R"({"connection_meta": {"p": {"favorite": null}}})", "expected a boolean"},
      {R"({"connection_meta": {"p": {"connect_timeout_secs": -1}}})", "integer `-1`"},
      {R"({"connection_meta": {"p": {"sort_order": 9223372036854775808}}})", "i64"},
      {R"({"connection_meta": {"p": [1, 2, 3, 4, 5, 6, 7]}})", "invalid length 7"},
      {R"({"history": null})", "expected a sequence"},
      {R"({"history": ["x"]})", "struct HistoryEntry"},
      {R"({"history": [{"id": "h", "command": "ls", "timestamp": 1, "server_id": "s",)"
       R"( "server_name": "n", "host": "h"}]})",
       "missing field `outcome`"},
      {R"({"history": [{}]})", "missing field `id`"},
      {R"({"history": [["h", "ls", 1, "s", "n", "h"]]})",
       "invalid length 6, expected struct HistoryEntry with 7 elements"},
      {R"({"snippets": null})", "expected a sequence"},
      {R"({"snippets": [["s", "n", "c", "g", null, null]]})",
       "invalid length 6, expected struct CommandSnippet with 7 elements"},
      {R"({"snippets": [{"id": "s", "name": "n", "command": "c", "group": "g"}]})",
       "missing field `updated_at`"},
      {R"({"snippets": [{"id": "s", "name": "n", "command": "c", "group": "g", "updated_at": 1.0}]})",
       "i64"},
      {R"({"settings": null})", "struct TerminalSettings"},
      {R"({"settings": {"language": null}})", "expected a string"},
      {"{\"connection_meta\": {\"p\": {\"group\": \"\xC3\x28\"}}}", ""},
      {"[1, {}, [], [], {}, 0]", "invalid length 6"},
      // Nesting is bounded: deep enough, tearing the tree down would overflow the stack.
      {nested_unknown_member(128), "recursion limit exceeded at line 1 column 138"},
      {nested_unknown_member(1000000), "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    auto state = load_text(c.text);
    ASSERT_FALSE(state.has_value()) << c.text;
    EXPECT_EQ(state.error().kind(), ErrorKind::Storage) << c.text;
    const std::string& text = state.error().text();
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(text.rfind("工作台配置格式无效：", 0), 0u) << c.text << " -> " << text;
    EXPECT_NE(text.find(c.message_part), std::string::npos) << c.text << " -> " << text;
    EXPECT_NE(text.find(" at line "), std::string::npos) << c.text << " -> " << text;
    // A failed load never touches the file.
    EXPECT_EQ(read_file(path_), c.text);
  }
}

TEST_F(WorkbenchTest, FormatErrorNamesTheLineAndColumn) {
  auto state = load_text("{\n  \"history\": [\n    {\"id\": 5}\n  ]\n}");
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().text(),
            "工作台配置格式无效：invalid type: integer `5`, expected a string at line 3 column 12");
}

TEST_F(WorkbenchTest, UnreadableFileIsAStorageErrorWithTheSystemText) {
  // A directory at the file's path exists but cannot be read as a file. It must not be taken for a
  // missing file, which would load as the defaults.
  fs::create_directory(path_);
  auto state = load_workbench(path_);
  ASSERT_FALSE(state.has_value());
  // The system's text stands alone, without the format prefix, because no JSON was ever parsed.
  EXPECT_EQ(state.error(), AppError::storage("Is a directory (os error 21)"));
}

TEST_F(WorkbenchTest, ConnectionMetaRules) {
  const WorkbenchState state = load_ok(
      R"({"connection_meta": {"b": {"group": "first"}, "a": {}, "b": {"group": "later"},)"
      R"( "c": {"connect_timeout_secs": 0, "auto_reconnect": false, "sort_order": -3},)"
      R"( "d": ["g", ["t1", "t2"], true], "e": {"connect_timeout_secs": null}}})");
  // Six entries are written but "b" occurs twice. Keys of this map may repeat and the later value
  // wins, unlike repeated members of a struct such as history, which are refused.
  ASSERT_EQ(state.connection_meta.size(), 5u);
  EXPECT_EQ(state.connection_meta.at("a"), ConnectionMeta{});
  EXPECT_EQ(state.connection_meta.at("b").group, "later");
  // 0 and false are real values and must stay apart from an absent one; only null or a missing
  // member gives nullopt, as "e" shows.
  EXPECT_EQ(state.connection_meta.at("c").connect_timeout_secs, std::optional<std::uint64_t>(0));
  EXPECT_EQ(state.connection_meta.at("c").auto_reconnect, std::optional<bool>(false));
  EXPECT_EQ(state.connection_meta.at("c").sort_order, -3);
  // The array stops after favorite, so sort_order becomes 0 and the two optional members stay
  // empty.
  EXPECT_EQ(state.connection_meta.at("d"),
            (ConnectionMeta{"g", {"t1", "t2"}, true, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(state.connection_meta.at("e").connect_timeout_secs, std::nullopt);

  const json::Json written = workbench_to_json(state);
  EXPECT_EQ(json::render_compact(written["connection_meta"]["a"]),
            R"({"group":"","tags":[],"favorite":false,"sort_order":0,)"
            R"("connect_timeout_secs":null,"auto_reconnect":null})");
  // The stored zero is written as 0; had it been treated as absent, null would stand here as it
  // does for "a".
  EXPECT_EQ(written["connection_meta"]["c"]["connect_timeout_secs"].dump(), "0");
  EXPECT_EQ(written["connection_meta"]["c"]["sort_order"].dump(), "-3");
  EXPECT_EQ(round_trip(state), state);

  EXPECT_TRUE(load_ok(R"({"connection_meta": {}})").connection_meta.empty());
}

TEST_F(WorkbenchTest, SnippetOptionalTextsMayBeMissingOrNull) {
  const WorkbenchState state = load_ok(
      R"({"snippets": [{"id": "s1", "name": "n", "command": "df -h", "group": "g", "updated_at": -7},)"
      R"( ["s2", "n2", "c2", "g2", "F5", null, 9]]})");
  // The first snippet leaves both optional texts out and the second gives a null description. Both
  // forms end as nullopt, but in an array the null is needed to keep updated_at at the seventh
  // place.
  ASSERT_EQ(state.snippets.size(), 2u);
  EXPECT_EQ(state.snippets[0],
            (CommandSnippet{"s1", "n", "df -h", "g", std::nullopt, std::nullopt, -7}));
  EXPECT_EQ(state.snippets[1],
            (CommandSnippet{"s2", "n2", "c2", "g2", std::string("F5"), std::nullopt, 9}));
  // An absent optional text is still written, as null, so the member list is the same for each
  // snippet.
  EXPECT_EQ(json::render_compact(workbench_to_json(state)["snippets"][0]),
            R"({"id":"s1","name":"n","command":"df -h","group":"g","shortcut":null,)"
            R"("description":null,"updated_at":-7})");
  EXPECT_EQ(round_trip(state), state);
}

TEST_F(WorkbenchTest, WriteIsCanonicalWhateverTheFileHeld) {
  load_ok(R"({"settings": {}, "zzz": 1, "history": [], "schema_version": 0})");
  WorkbenchState state = load_ok(R"([1, {"p": {}}])");
  // The version held in memory is ignored on writing, as both 7 here and 0 further down produce a
  // 1.
  state.schema_version = 7;
  ASSERT_TRUE(write_workbench(path_, state).has_value());
  const std::string text = read_file(path_);
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"connection_meta\": {\n    \"p\": {", 0), 0u)
      << text;
  EXPECT_EQ(text.find("zzz"), std::string::npos);
  // The newline and two spaces in front tie the match to top-level members, and the single text
  // also proves their order.
  const auto history = text.find("\n  \"history\": [],\n  \"snippets\": [],\n  \"settings\": {");
  EXPECT_NE(history, std::string::npos) << text;
  // The file ends with its closing brace and no line break.
  EXPECT_NE(text.back(), '\n');

  state.schema_version = 0;
  ASSERT_TRUE(write_workbench(path_, state).has_value());
  EXPECT_EQ(read_file(path_), text);
  // The backup holds the output of the first write, not the short array text that was on disk
  // before it, so it is renewed from the file each write replaces.
  EXPECT_EQ(read_file(dir_ / "workbench.json.backup"), text);
}

TEST_F(WorkbenchTest, FullStateRoundTrips) {
  WorkbenchState state = default_workbench_state();
  // The extremes of both 64-bit types would lose digits if they passed through a double on the
  // way.
  state.connection_meta["zeta"] = ConnectionMeta{"生产", {"a", "b"}, true,
                                                 std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::uint64_t>::max(), true};
  state.connection_meta["alpha"] = ConnectionMeta{};
  // The quote, backslash and line break in the command need escaping in JSON and have to come back
  // unchanged.
  state.history.push_back(HistoryEntry{"h1", "echo \"x\\y\"\n", -1, "zeta", "服务器", "10.0.0.1",
                                       "success"});
  // Group and shortcut are empty texts here. The empty shortcut must return as an empty text and
  // not as nullopt, which would make the states unequal.
  state.snippets.push_back(CommandSnippet{"s1", "磁盘", "df -h", "", "", "desc", 0});
  // No rules at all has to survive as well, instead of being refilled with the default ones.
  state.settings.alert_rules.clear();
  state.settings.metrics_collapsed = {"cpu", "disk"};
  state.settings.metrics_warn_percent = 0.1f;
  state.settings.metrics_visible.mounts = false;
  EXPECT_EQ(round_trip(state), state);
}

TEST_F(WorkbenchTest, LargeHistoryIsKeptWholeAndInOrder) {
  WorkbenchState state = default_workbench_state();
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    state.history.push_back(HistoryEntry{"id-" + n, "cmd " + n, i, "s", "name", "host", "ok"});
  }
  const WorkbenchState loaded = round_trip(state);
  // Checked before the comparison so that a shortened history is reported as a count; the
  // comparison then proves content and order.
  ASSERT_EQ(loaded.history.size(), 10000u);
  EXPECT_EQ(loaded.history, state.history);
}

TEST_F(WorkbenchTest, NonFiniteSettingIsRefusedAndNothingIsWritten) {
  // A first save that is refused creates no file.
  WorkbenchState state = default_workbench_state();
  state.settings.metrics_warn_percent = std::numeric_limits<float>::infinity();
  auto refused = write_workbench(path_, state);
  ASSERT_FALSE(refused.has_value());
  // The kind is Validation, not the Storage used for file problems, since the fault lies in the
  // value.
  EXPECT_EQ(refused.error().kind(), ErrorKind::Validation);
  // No temporary file may remain, so the refusal has to leave the directory as it found it.
  EXPECT_TRUE(fs::is_empty(dir_));

  // A threshold beyond the float range loads (as infinity) but cannot be
  // saved back; the file keeps its bytes and no temporary file is left.
  const std::string text = R"({"settings": {"alert_rules": [{"id": "r", "threshold": 1e39}]}})";
  // load_ok leaves this text at path_, so the write below has an existing file that it could
  // damage.
  state = load_ok(text);
  refused = write_workbench(path_, state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            AppError::validation("设置中的数值超出范围：alert_rules[0].threshold"));
  // The original text is still there, without the normalised form a successful write would have
  // given it.
  EXPECT_EQ(read_file(path_), text);
  EXPECT_FALSE(fs::exists(dir_ / "workbench.json.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "workbench.json.backup"));
}

TEST_F(WorkbenchTest, OrDefaultPassesSuccessAndReplacesFailure) {
  WorkbenchState stored = default_workbench_state();
  stored.settings.language = "en";
  // A stored state is wrapped as a success and must come out unchanged, with its language still
  // "en".
  EXPECT_EQ(workbench_or_default(stored), stored);

  // The newer version makes the load fail as a whole, so the language "en" beside it is not
  // carried over.
  const WorkbenchState fallback =
      workbench_or_default(load_text(R"({"schema_version": 2, "settings": {"language": "en"}})"));
  WorkbenchState expected = default_workbench_state();
  // The fallback differs from default_workbench_state() in one member: its schema version is 0,
  // not 1.
  expected.schema_version = 0;
  EXPECT_EQ(fallback, expected);
}

}  // namespace
}  // namespace velkanter::store
