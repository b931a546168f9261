/*
 * Checks how the profile store file is written, read, refused and listed, and how drafts become
 * profiles. File tests share a fixture with one scratch path: they write text or a Database there,
 * load it, and compare values, bytes or error text. The remaining tests call the name comparison,
 * host clean-up, profile building and JSON functions directly, without a file. The two halves meet
 * in the host clean-up, which takes effect both when a stored file is loaded and when a draft is
 * built, so cleaning a cleaned host must change nothing.
 */
#include "store/connections.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "test_files.hpp"

namespace velkanter::store {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

class ConnectionsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "connections.json";
  }

  AppResult<Database> load_text(std::string_view text) {
    write_file(path_, text);
    return load_database(path_);
  }

  testing_support::ScratchDirectory scratch_{"connections"};
  fs::path dir_ = scratch_.path();
  fs::path path_;
};

std::string golden_text() {
  return read_file(fs::path(VELKANTER_TEST_DATA_DIR) / "connections_full.json");
}

// The same content as the golden file, built in code so that the writer is
// checked independently of the reader.
Database golden_database() {
  Database database;
  database.schema_version = 1;
  database.connections = {
      {"3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b", "生产服务器", "prod.example.com", 22, "root",
       AuthMethod::Password, std::nullopt, 1718000000},
      {"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "跳板机 \"东区\"", "10.0.0.5:2222", 2222, "运维",
       AuthMethod::PrivateKey, "C:\\Users\\李雷\\.ssh\\id_ed25519", 1718003600},
      {"0f9e8d7c-6b5a-4948-b7a6-958473625140", "Build box", "build.internal/ci", 65535, "ci",
       AuthMethod::Password, "", 0},
      {"7c6b5a49-3827-4160-a5f4-e3d2c1b0a998", "Ärger-Host", "ärger.example", 8022, "deploy",
       AuthMethod::PrivateKey, "/home/deploy/.ssh/id_rsa", INT64_MAX},
  };
  return database;
}

const char* const kProfile =
    R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth":"password",)"
    R"("private_key_path":null,"updated_at":5})";

std::string file_with(const std::string& profile) {
  return R"({"schema_version":1,"connections":[)" + profile + "]}";
}

TEST_F(ConnectionsFileTest, WriterMatchesTheGoldenFileAndLoadingRoundTrips) {
  const std::string golden = golden_text();
  ASSERT_FALSE(golden.empty());

  ASSERT_TRUE(write_database(path_, golden_database()));
  EXPECT_EQ(read_file(path_), golden);

  write_file(path_, golden);
  auto loaded = load_database(path_);
  ASSERT_TRUE(loaded) << display_app_error(loaded.error());
  EXPECT_EQ(*loaded, golden_database());

  // This write replaces an existing file, whose previous bytes go to the backup. Those were the
  // golden text, so both files now equal it, and no temporary file may remain.
  ASSERT_TRUE(write_database(path_, *loaded));
  EXPECT_EQ(read_file(path_), golden);
  EXPECT_EQ(read_file(dir_ / "connections.json.backup"), golden);
  EXPECT_TRUE(testing_support::entries_named_like(dir_, "connections.json.tmp").empty());
}

TEST_F(ConnectionsFileTest, EmptyListIsWrittenAsBrackets) {
  ASSERT_TRUE(write_database(path_, Database{}));
  EXPECT_EQ(read_file(path_), "{\n  \"schema_version\": 1,\n  \"connections\": []\n}");
}

TEST_F(ConnectionsFileTest, FormatFailuresAreStorageWithTheReaderText) {
  struct Case {
    std::string text;
    std::string expected;  // the reader's text after the prefix, or a part of it
  };
  const std::string prefix = "配置格式无效：";
  // Several rows hold two faults and fix which one is named. The profile with port 1 and port 2
  // also lacks name, yet the duplicate is reported; port -1 alone is reported for its range before
  // the missing id. With only host and port present, id is named because it is the first member
  // declared. A byte order mark is not skipped and fails at column 1. 4294967296 is 2^32, one past
  // the largest u32.
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"\xEF\xBB\xBF" + file_with(kProfile), "expected value at line 1 column 1"},
      {"connections", "at line 1 column 1"},
      {file_with(kProfile) + " x", "at line 1"},
      {R"({"schema_version":1,"connections":[],"connections":[]})", "duplicate field `connections`"},
      {file_with(R"({"id":"i","port":1,"port":2})"), "duplicate field `port`"},
      {file_with(R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth":"password"})"),
       "missing field `updated_at`"},
      {file_with(R"({"host":"h","port":22})"), "missing field `id`"},
      {R"({"connections":[]})", "missing field `schema_version`"},
      {R"({"schema_version":4294967296,"connections":[]})", "expected u32"},
      {R"({"schema_version":-1,"connections":[]})", "expected u32"},
      {file_with(R"({"port":-1})"), "invalid value: integer `-1`, expected u16"},
      {file_with(R"({"port":70000})"), "invalid value: integer `70000`, expected u16"},
      {file_with(R"({"port":22.5})"), "invalid type: floating point `22.5`, expected u16"},
      {file_with(R"({"port":"22"})"), "invalid type: string \"22\", expected u16"},
      {file_with(R"({"auth":"Password"})"), "unknown variant `Password`"},
      {file_with(R"({"auth":{"private_key":1}})"), "expected unit variant"},
      {file_with(R"({"updated_at":1.0})"), "expected i64"},
      {file_with(R"({"private_key_path":7})"), "expected a string"},
      {R"([1])", "invalid length 1, expected struct Database with 2 elements"},
      {R"([1,[],null])", "invalid length 3, expected fewer elements in array"},
      {file_with(R"(["i","n","h",22,"u","password",null])"),
       "invalid length 7, expected struct ConnectionProfile with 8 elements"},
      {file_with(R"(["i","n","h",22,"u","password",null,5,6])"), "expected fewer elements"},
      {R"("db")", "invalid type: string \"db\", expected struct Database"},
      {file_with("5"), "invalid type: integer `5`, expected struct ConnectionProfile"},
      {R"({"schema_version":1,"connections":{}})", "expected a sequence"},
  };
  for (const Case& c : cases) {
    auto loaded = load_text(c.text);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Storage) << c.text;
    const std::string& text = loaded.error().text();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.text << "\n  gave: " << text;
  }
}

TEST_F(ConnectionsFileTest, MissingMemberMessageEndsWithItsPlace) {
  auto loaded = load_text("{\n  \"connections\": []\n}");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(display_app_error(loaded.error()),
            "本地存储错误：配置格式无效：missing field `schema_version` at line 3 column 2");
}

TEST_F(ConnectionsFileTest, AcceptedForms) {
  // All five texts must give the same profile: surrounding blanks, a profile as array, the whole
  // database as array, the auth variant as a map with null, and members in another order. An
  // unknown member is ignored even when repeated, as color is here, while a repeated known member
  // is refused.
  const std::string accepted[] = {
      " \t\r\n" + file_with(kProfile) + "\n ",
      file_with(R"(["i","n","h",22,"u","password",null,5])"),
      R"([1,[)" + std::string(kProfile) + "]]",
      file_with(R"({"id":"i","name":"n","host":"h","port":22,"username":"u",)"
                R"("auth":{"password":null},"updated_at":5})"),
      file_with(R"({"updated_at":5,"auth":"password","username":"u","port":22,"host":"h",)"
                R"("name":"n","id":"i","color":"red","color":[1,{"x":null}]})"),
  };
  ConnectionProfile expected{"i", "n", "h", 22, "u", AuthMethod::Password, std::nullopt, 5};
  for (const std::string& text : accepted) {
    auto loaded = load_text(text);
    ASSERT_TRUE(loaded) << text << "\n  gave: " << loaded.error().text();
    ASSERT_EQ(loaded->connections.size(), 1u) << text;
    EXPECT_EQ(loaded->connections[0], expected) << text;
  }

  // Loading does not apply the rules of build_profile: port 0 and a negative update time are kept
  // as stored.
  auto key = load_text(file_with(R"(["i","n","h",0,"u",{"private_key":null},"k",-3])"));
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(key->connections[0].auth, AuthMethod::PrivateKey);
  EXPECT_EQ(key->connections[0].port, 0);  // a stored port 0 is not refused on loading
  EXPECT_EQ(key->connections[0].private_key_path, "k");
  EXPECT_EQ(key->connections[0].updated_at, -3);
}

TEST_F(ConnectionsFileTest, SchemaVersions) {
  auto newer = load_text(R"({"schema_version": 2, "connections": []})");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(), AppError::storage("配置来自更新版本，请先升级应用"));

  // The version is looked at only once the whole document has been read.
  auto broken = load_text(R"({"schema_version": 2, "connections": [1]})");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("配置格式无效："), std::string::npos);

  // Version 0 loads and stays 0 in memory; an older version is neither refused nor raised while
  // loading.
  auto old = load_text(R"({"schema_version": 0, "connections": [)" + std::string(kProfile) + "]}");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->schema_version, 0u);

  // What the profile commands do on their next change: store version 1.
  ASSERT_TRUE(write_database(path_, Database{kConnectionsSchemaVersion, old->connections}));
  auto rewritten = load_database(path_);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->schema_version, 1u);
  // Offset 4 is the opening brace, a newline and two spaces, which makes schema_version the first
  // member.
  EXPECT_EQ(read_file(path_).find("\"schema_version\": 1,"), 4u);
}

TEST_F(ConnectionsFileTest, UnknownMembersAreDroppedAndAbsentPathWrittenAsNull) {
  auto loaded = load_text(
      R"({"schema_version":1,"theme":"dark","connections":[{"id":"i","name":"n",)"
      R"("host":"  https://Example.COM/ ","port":22,"username":"u","auth":"password",)"
      R"("updated_at":5,"color":"red"}]})");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->connections[0].host, "Example.COM");
  EXPECT_EQ(loaded->connections[0].private_key_path, std::nullopt);
  // Loading cleans only the copy in memory.
  EXPECT_NE(read_file(path_).find("https://Example.COM/"), std::string::npos);

  ASSERT_TRUE(write_database(path_, *loaded));
  const std::string written = read_file(path_);
  EXPECT_EQ(written.find("color"), std::string::npos);
  EXPECT_EQ(written.find("theme"), std::string::npos);
  EXPECT_NE(written.find("\"host\": \"Example.COM\","), std::string::npos);
  EXPECT_NE(written.find("\"private_key_path\": null,"), std::string::npos);
}

TEST_F(ConnectionsFileTest, UnreadableFileIsStorageWithTheSystemText) {
  // Here a missing file is a Storage error with the plain system text and no format prefix;
  // load_profiles below treats the same state as an empty list.
  auto missing = load_database(path_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::storage("No such file or directory (os error 2)"));

  // Error 21 is EISDIR on Linux: a directory can be opened for reading, but reading its bytes
  // fails.
  auto directory = load_database(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), ErrorKind::Storage);
  EXPECT_NE(directory.error().text().find("(os error 21)"), std::string::npos);
}

TEST_F(ConnectionsFileTest, LoadProfilesWithoutAFileIsEmptyAndWritesNothing) {
  auto profiles = load_profiles(path_);
  ASSERT_TRUE(profiles);
  EXPECT_TRUE(profiles->empty());
  EXPECT_TRUE(fs::is_empty(dir_));

  auto inside_missing_directory = load_profiles(dir_ / "absent" / "connections.json");
  ASSERT_TRUE(inside_missing_directory);
  EXPECT_TRUE(inside_missing_directory->empty());
}

TEST_F(ConnectionsFileTest, LoadProfilesSortsStablyByLowerCasedName) {
  Database database;
  // Each id is the index in this list. A and a compare equal, as do b and B, so each pair keeps
  // its file order: A (1) before a (2), b (0) before B (7). Ä becomes ä, U+00E4, which sorts after
  // z, U+007A, since the order is by code point and not by alphabet.
  const char* const names[] = {"b", "A", "a", "Ä", "z", "alpha", "Beta", "B"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    database.connections.push_back({std::to_string(i), names[i], " http://h/ ", 22, "u",
                                    AuthMethod::Password, std::nullopt, 1});
  }
  ASSERT_TRUE(write_database(path_, database));
  auto profiles = load_profiles(path_);
  ASSERT_TRUE(profiles) << profiles.error().text();
  std::vector<std::string> order;
  for (const auto& profile : *profiles) {
    order.push_back(profile.name);
    EXPECT_EQ(profile.host, "h");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "alpha", "b", "B", "Beta", "z", "Ä"}));
}

TEST_F(ConnectionsFileTest, LoadProfilesPassesLoadErrorsOn) {
  // A file that exists but cannot be loaded must not look like an empty store.
  write_file(path_, R"({"schema_version":2,"connections":[]})");
  auto profiles = load_profiles(path_);
  ASSERT_FALSE(profiles);
  EXPECT_EQ(profiles.error(), AppError::storage("配置来自更新版本，请先升级应用"));
}

TEST(CompareNamesTest, FullLowerCaseThenCodePointOrder) {
  // The flags give the answer for (a, b) and for (b, a). Both false means that the names count as
  // equal, which leaves their order to the stable sort.
  struct Case {
    const char* a;
    const char* b;
    bool a_first;
    bool b_first;
  };
  // A name that is a prefix of the other comes first, so ab precedes abc and 中 precedes 中文.
  // Lower-casing ΟΔΟΣ gives οδος with U+03C2 at the end, so it equals that spelling but comes
  // before οδοσ, which ends in U+03C3.
  const Case cases[] = {
      {"A", "b", true, false},
      {"alpha", "Beta", true, false},
      {"a", "A", false, false},
      {"z", "Ä", true, false},
      {"Z", "ä", true, false},
      {"ab", "abc", true, false},
      {"", "a", true, false},
      {"İ", "i\xCC\x87", false, false},  // capital I with dot maps to two characters
      {"ΟΔΟΣ", "οδος", false, false},    // sigma at a word's end becomes final sigma
      {"ΟΔΟΣ", "οδοσ", true, false},     // U+03C2 sorts before U+03C3
      {"ΣΑ", "σα", false, false},        // not at a word's end: ordinary small sigma
      {"中文", "中", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_names_ci(c.a, c.b), c.a_first) << c.a << " < " << c.b;
    EXPECT_EQ(compare_names_ci(c.b, c.a), c.b_first) << c.b << " < " << c.a;
  }
}

TEST(NormalizeHostTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {" https://Example.COM/ ", "Example.COM"},
      {"http://http://host//", "host"},
      {"http://https://host", "host"},
      {"https://http://host", "host"},
      {"https://https://host", "host"},
      {"HTTP://host", "HTTP://host"},
      {"host/path//", "host/path"},
      {"user@host:2222", "user@host:2222"},
      {"a b", "a b"},
      {"\u3000\u00a0host\u2028", "host"},
      {"https://", ""},
      {"///", ""},
      {"", ""},
      {"http:/host", "http:/host"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_host(input), expected) << input;
  }
}

// A clean-up that uncovered another scheme, a blank or a slash left it for
// the next save, so a stored host changed every time it was saved again.
TEST(NormalizeHostTest, StackedPrefixesAreAllDroppedAndTheResultStays) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://http://h", "h"},
      {"https://http://https://http://h", "h"},
      {"https://https://http://http://h/", "h"},
      {"http://https://http://h", "h"},
      {"https:// http://h", "h"},
      {"http://\u3000https://h", "h"},
      {"h/ /", "h"},
      {"https://HTTP://h", "HTTP://h"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const std::string once = normalize_host(input);
    EXPECT_EQ(once, expected);
    EXPECT_EQ(normalize_host(once), once);
  }
}

ConnectionDraft good_draft() {
  return {"name", "host", 22, "user", AuthMethod::Password, std::nullopt};
}

TEST(BuildProfileTest, ChecksInOrderAndReportsOnlyTheFirst) {
  const std::string empty = "名称、主机和用户名不能为空";
  const std::string spaced = "主机名不能包含空格";
  // The literal is split because a \x escape takes every hex digit that follows: unsplit, 65535
  // would be read as part of \x93. The three bytes E2 80 93 are U+2013, the dash in the message.
  const std::string port = "端口必须在 1\xE2\x80\x93" "65535 之间";
  const std::string key = "请选择私钥文件";
  struct Case {
    const char* what;
    ConnectionDraft draft;
    std::string expected;
  };
  auto with = [](auto change) {
    ConnectionDraft draft = good_draft();
    change(draft);
    return draft;
  };
  // Rows with two faults fix the order: blank texts first, then a space inside the host, then the
  // port, then the key path. The blank test runs on cleaned text, so a host of only a scheme
  // counts as empty. The key path is checked for PrivateKey; with Password an empty path passes.
  const Case cases[] = {
      {"name of spaces", with([](auto& d) { d.name = "  \t"; }), empty},
      {"host of spaces", with([](auto& d) { d.host = "   "; }), empty},
      {"host only a scheme", with([](auto& d) { d.host = "https://"; }), empty},
      {"empty user", with([](auto& d) { d.username = "\u3000"; }), empty},
      {"empty name and port 0", with([](auto& d) { d.name = ""; d.port = 0; }), empty},
      {"space inside host", with([](auto& d) { d.host = "my host"; }), spaced},
      {"no-break space inside host", with([](auto& d) { d.host = "my\u00a0host"; }), spaced},
      {"spaced host and port 0", with([](auto& d) { d.host = "a b"; d.port = 0; }), spaced},
      {"port 0", with([](auto& d) { d.port = 0; }), port},
      {"port 0 and key without path",
       with([](auto& d) { d.port = 0; d.auth = AuthMethod::PrivateKey; }), port},
      {"key without path", with([](auto& d) { d.auth = AuthMethod::PrivateKey; }), key},
      {"key path of spaces",
       with([](auto& d) { d.auth = AuthMethod::PrivateKey; d.private_key_path = "  "; }), key},
      {"key path empty",
       with([](auto& d) { d.auth = AuthMethod::PrivateKey; d.private_key_path = ""; }), key},
      {"password with empty path", with([](auto& d) { d.private_key_path = ""; }), ""},
      {"key with path",
       with([](auto& d) { d.auth = AuthMethod::PrivateKey; d.private_key_path = "k"; }), ""},
      {"port 65535", with([](auto& d) { d.port = 65535; }), ""},
  };
  for (const Case& c : cases) {
    auto built = build_profile("id", c.draft);
    if (c.expected.empty()) {
      EXPECT_TRUE(built) << c.what << ": " << built.error().text();
    } else {
      ASSERT_FALSE(built) << c.what;
      EXPECT_EQ(built.error(), AppError::validation(c.expected)) << c.what;
    }
  }
}

TEST(BuildProfileTest, CleansTextsKeepsKeyPathAndStampsTheTime) {
  ConnectionDraft draft{"  网站 A\u3000", " http://https://web.example/// ", 2200, "\tadmin ",
                        AuthMethod::Password, " C:\\keys\\id ed25519 "};
  // Two clock readings enclose the call, so the test holds even when the second changes during it.
  const std::int64_t before = platform::unix_seconds_now();
  auto built = build_profile("given-id", draft);
  const std::int64_t after = platform::unix_seconds_now();
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ(built->id, "given-id");
  EXPECT_EQ(built->name, "网站 A");
  EXPECT_EQ(built->host, "web.example");
  EXPECT_EQ(built->port, 2200);
  EXPECT_EQ(built->username, "admin");
  EXPECT_EQ(built->auth, AuthMethod::Password);
  // Name, host and username are trimmed but the key path is kept byte for byte, since spaces are
  // legal in file names.
  EXPECT_EQ(built->private_key_path, " C:\\keys\\id ed25519 ");
  EXPECT_GE(built->updated_at, before);
  EXPECT_LE(built->updated_at, after);

  ConnectionDraft empty_path = good_draft();
  empty_path.private_key_path = "";
  auto kept = build_profile("x", empty_path);
  ASSERT_TRUE(kept);
  // An empty path stays an empty string and does not turn into null, so empty and absent remain
  // distinct.
  EXPECT_EQ(profile_to_json(*kept)["private_key_path"], "");
}

TEST(NewProfileTest, FreshVersionFourIds) {
  // The third group starts with 4, the version, and the fourth with 8, 9, a or b, the digits whose
  // top two bits are 10. Only lower-case hex is accepted.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto first = new_profile(good_draft());
  auto second = new_profile(good_draft());
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::regex_match(first->id, uuid)) << first->id;
  EXPECT_TRUE(std::regex_match(second->id, uuid)) << second->id;
  EXPECT_NE(first->id, second->id);

  ConnectionDraft bad = good_draft();
  bad.port = 0;
  auto refused = new_profile(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Validation);
}

// Reads from a value already parsed, so the errors carry no line or column and the refused cases
// can compare whole messages.
json::ReadResult<ConnectionDraft> draft_from(const json::Json& value) {
  const auto doc = json::Document::from_json(value);
  return read_connection_draft(doc, doc.root());
}

TEST(ConnectionDraftJsonTest, ReadsObjectAndArrayForms) {
  const ConnectionDraft expected{"n", "h", 22, "u", AuthMethod::PrivateKey, "k"};
  // The last value is the writer's own output, so this also shows that a draft written by
  // draft_to_json reads back equal.
  const json::Json accepted[] = {
      json::Json::parse(R"({"name":"n","host":"h","port":22,"username":"u",)"
                        R"("auth":"private_key","private_key_path":"k","extra":1})"),
      json::Json::parse(R"(["n","h",22,"u",{"private_key":null},"k"])"),
      draft_to_json(expected),
  };
  for (const json::Json& value : accepted) {
    auto draft = draft_from(value);
    ASSERT_TRUE(draft) << value.dump() << ": " << draft.error();
    EXPECT_EQ(*draft, expected) << value.dump();
  }

  // In object form the key path may be absent. The array form has no such freedom: five elements
  // are refused below.
  auto without_path = draft_from(
      json::Json::parse(R"({"name":"n","host":"h","port":22,"username":"u","auth":"password"})"));
  ASSERT_TRUE(without_path);
  EXPECT_EQ(without_path->private_key_path, std::nullopt);
}

TEST(ConnectionDraftJsonTest, RefusedForms) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"port":22})", "missing field `name`"},
      {R"({"name":"n","port":22,"username":"u","auth":"password"})", "missing field `host`"},
      {R"({"name":"n","host":"h","port":22,"username":"u"})", "missing field `auth`"},
      {R"(["n","h",22,"u","password"])",
       "invalid length 5, expected struct ConnectionDraft with 6 elements"},
      {R"(["n","h",22,"u","password",null,1])",
       "invalid length 7, expected fewer elements in array"},
      {R"(3)", "invalid type: integer `3`, expected struct ConnectionDraft"},
      {R"({"name":"n","host":"h","port":-22,"username":"u","auth":"password"})",
       "invalid value: integer `-22`, expected u16"},
      {R"({"name":"n","host":"h","port":22,"username":"u","auth":"key"})",
       "unknown variant `key`, expected `password` or `private_key`"},
  };
  for (const auto& [text, expected] : cases) {
    auto draft = draft_from(json::Json::parse(text));
    ASSERT_FALSE(draft) << text;
    EXPECT_EQ(draft.error(), expected) << text;
  }
}

TEST(ConnectionProfileJsonTest, CompactFormKeepsDeclarationOrder) {
  // An absent key path is written as null rather than left out.
  const ConnectionProfile profile{"i", "名", "h", 22, "u", AuthMethod::PrivateKey, std::nullopt, -1};
  EXPECT_EQ(json::render_compact(profile_to_json(profile)),
            R"({"id":"i","name":"名","host":"h","port":22,"username":"u",)"
            R"("auth":"private_key","private_key_path":null,"updated_at":-1})");
}

}  // namespace
}  // namespace velkanter::store
