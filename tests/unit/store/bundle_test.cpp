/*
 * Checks that connection profiles and their metadata survive a trip through a bundle file, and
 * what stays on disk when export or import fails. The fixture gives each test a scratch directory
 * with three paths: the profile store, the workbench file and the bundle. Tests seed the first two
 * through the save helpers or leave them absent, call the export or import function, then read the
 * files back. Text helpers assemble bundle JSON by hand, so import is also tried on input that
 * export does not write. Several failure tests compare file bytes taken before and after the call.
 */
#include "store/bundle.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "store/profile_commands.hpp"
#include "test_files.hpp"

namespace velkanter::store {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

ConnectionProfile profile(std::string id, std::string name, std::string host,
                          std::uint16_t port = 22, std::string username = "root") {
  return {std::move(id), std::move(name), std::move(host), port, std::move(username),
          AuthMethod::Password, std::nullopt, 100};
}

class BundleTest : public ::testing::Test {
 protected:
  // Only names the paths. No file is made here, so a test that seeds nothing starts with an absent
  // store and an absent workbench.
  void SetUp() override {
    connections_ = dir_ / "connections.json";
    workbench_ = dir_ / "workbench.json";
    bundle_ = dir_ / "bundle.json";
  }

  // A failed ASSERT in a void helper returns from the helper alone; the calling test goes on with
  // the failure recorded.
  void save_profiles(std::vector<ConnectionProfile> profiles) {
    ASSERT_TRUE(write_database(connections_, {1, std::move(profiles)}));
  }
  void save_meta(std::map<std::string, ConnectionMeta> meta) {
    WorkbenchState state = default_workbench_state();
    state.connection_meta = std::move(meta);
    ASSERT_TRUE(write_workbench(workbench_, state));
  }
  // Profiles come back in the listing order of load_profiles, by lower-cased name, not in file
  // order; tests index the result on that basis.
  std::vector<ConnectionProfile> saved() { return load_profiles(connections_).value(); }
  WorkbenchState state() { return load_workbench(workbench_).value(); }

  AppResult<std::uint64_t> import_text(std::string_view text) {
    write_file(bundle_, text);
    return import_connections(connections_, workbench_, bundle_);
  }

  // Declared before dir_, because members are initialised in declaration order and dir_ reads
  // scratch_.path().
  testing_support::ScratchDirectory scratch_{"bundle"};
  fs::path dir_ = scratch_.path();
  fs::path connections_, workbench_, bundle_;
};

std::string bundle_with(const std::string& entries) {
  return R"({"schema_version":1,"exported_at":5,"connections":[)" + entries + "]}";
}

// extra goes in just before the closing brace, so it has to begin with its own comma. Nothing is
// escaped, so a quote or backslash in name or host would break the JSON.
std::string entry(std::string_view name, std::string_view host, std::string_view extra = "") {
  return R"({"name":")" + std::string(name) + R"(","host":")" + std::string(host) +
         R"(","port":22,"username":"root","auth":"password")" + std::string(extra) + "}";
}

TEST_F(BundleTest, ExportOfAnEmptyStoreWritesAnEmptyBundle) {
  const std::int64_t before = platform::unix_seconds_now();
  auto count = export_connections(connections_, workbench_, bundle_);
  ASSERT_TRUE(count) << display_app_error(count.error());
  EXPECT_EQ(*count, 0u);

  const std::string text = read_file(bundle_);
  // exported_at is the clock value and differs between runs, so the text is compared up to that
  // number and after it, and the number itself is checked against clock readings taken around the
  // call.
  const std::string prefix = "{\n  \"schema_version\": 1,\n  \"exported_at\": ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_TRUE(text.ends_with(",\n  \"connections\": []\n}")) << text;
  auto doc = json::Document::parse(text).value();
  auto bundle = read_connection_bundle(doc, doc.root()).value();
  EXPECT_GE(bundle.exported_at, before);
  EXPECT_LE(bundle.exported_at, platform::unix_seconds_now());
  // The store itself is neither created nor touched.
  EXPECT_FALSE(fs::exists(connections_));
  EXPECT_FALSE(fs::exists(workbench_));
}

// A bundle names every server the user keeps: a new one is the owner's alone,
// whatever the umask lets others read.
TEST_F(BundleTest, ExportedBundleIsTheOwnersAlone) {
  save_profiles({profile("id-a", "alpha", "a.example")});
  // With umask 022 a file created with mode 0666 would end up 0644, so 0600 shows that the export
  // chose the mode. The umask belongs to the whole process and is put back before the first ASSERT
  // on the result, which could leave the test early.
  const mode_t umask_before = ::umask(022);
  auto count = export_connections(connections_, workbench_, bundle_);
  ::umask(umask_before);
  ASSERT_TRUE(count) << display_app_error(count.error());
  EXPECT_EQ(testing_support::mode_of(bundle_), 0600u);
}

TEST_F(BundleTest, ExportWritesProfilesInListingOrderWithTheirMetadata) {
  ConnectionProfile key = profile("id-b", "beta", "b.example", 2222, "deploy");
  key.auth = AuthMethod::PrivateKey;
  key.private_key_path = "/keys/id_ed25519";
  // Saved out of listing order. Alpha and alpha are equal once lower-cased, so they keep their
  // saved order, and the listing is Alpha, alpha, beta, zulu.
  save_profiles({profile("id-z", "zulu", "z.example"), key, profile("id-a1", "Alpha", "a1"),
                 profile("id-a2", "alpha", "a2")});
  // Every field differs from its default. The last value, false, is a set auto_reconnect and must
  // not come back as the null of an unset one.
  ConnectionMeta meta{"生产", {"web", "db"}, true, -3, 30, false};
  save_meta({{"id-b", meta}, {"id-gone", ConnectionMeta{"orphan", {}, false, 0, {}, {}}}});

  auto count = export_connections(connections_, workbench_, bundle_);
  ASSERT_TRUE(count) << display_app_error(count.error());
  EXPECT_EQ(*count, 4u);

  const std::string text = read_file(bundle_);
  EXPECT_EQ(text.find("\"id\""), std::string::npos);
  EXPECT_EQ(text.find("updated_at"), std::string::npos);
  EXPECT_EQ(text.find("orphan"), std::string::npos);
  auto doc = json::Document::parse(text).value();
  auto bundle = read_connection_bundle(doc, doc.root()).value();
  ASSERT_EQ(bundle.connections.size(), 4u);
  EXPECT_EQ(bundle.connections[0].name, "Alpha");
  EXPECT_EQ(bundle.connections[1].name, "alpha");
  EXPECT_EQ(bundle.connections[2].name, "beta");
  EXPECT_EQ(bundle.connections[3].name, "zulu");
  const ExportedConnection expected_key{"beta", "b.example", 2222, "deploy", AuthMethod::PrivateKey,
                                        "/keys/id_ed25519", meta};
  EXPECT_EQ(bundle.connections[2], expected_key);
  EXPECT_EQ(bundle.connections[0].meta, ConnectionMeta{});

  // The written form of an entry without metadata: every member, defaults included.
  const std::string alpha_entry =
      "    {\n"
      "      \"name\": \"Alpha\",\n"
      "      \"host\": \"a1\",\n"
      "      \"port\": 22,\n"
      "      \"username\": \"root\",\n"
      "      \"auth\": \"password\",\n"
      "      \"private_key_path\": null,\n"
      "      \"meta\": {\n"
      "        \"group\": \"\",\n"
      "        \"tags\": [],\n"
      "        \"favorite\": false,\n"
      "        \"sort_order\": 0,\n"
      "        \"connect_timeout_secs\": null,\n"
      "        \"auto_reconnect\": null\n"
      "      }\n"
      "    },\n";
  EXPECT_NE(text.find(alpha_entry), std::string::npos) << text;
}

TEST_F(BundleTest, ExportFailuresAreReported) {
  auto unwritable = export_connections(connections_, workbench_, dir_ / "missing" / "b.json");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(display_app_error(unwritable.error()).starts_with("本地文件错误："));
  EXPECT_TRUE(unwritable.error().text().ends_with(" (os error 2)"));

  // A workbench with a newer schema version stops the export before a bundle is written, so no
  // partial file is left at the path.
  write_file(workbench_, "{\"schema_version\": 2}");
  auto newer = export_connections(connections_, workbench_, bundle_);
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(), AppError::storage("工作台配置来自更新版本，请先升级应用"));
  EXPECT_FALSE(fs::exists(bundle_));
}

TEST_F(BundleTest, ImportOfTheStoresOwnExportAddsNothingButSavesTheWorkbench) {
  save_profiles({profile("id-1", "one", "one.example"), profile("id-2", "two", "two.example")});
  ASSERT_TRUE(export_connections(connections_, workbench_, bundle_));
  const std::string profiles_before = read_file(connections_);

  auto added = import_connections(connections_, workbench_, bundle_);
  ASSERT_TRUE(added) << display_app_error(added.error());
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(read_file(connections_), profiles_before);
  // The workbench file did not exist before the import. A successful import writes it even when it
  // adds nothing.
  EXPECT_TRUE(fs::exists(workbench_));
  EXPECT_TRUE(state().connection_meta.empty());
}

TEST_F(BundleTest, ImportAddsUnmatchedEntriesUnderNewIdsWithTheirMetadata) {
  save_profiles({profile("id-1", "web", "web.example")});
  // Six entries go in and one is skipped, so five are added and the store ends with 1 + 5 = 6
  // profiles. Matching looks at the host as written, before clean-up: the second entry does not
  // match web.example, yet is then saved as web.example.
  const std::string text = bundle_with(
      entry("web", "web.example") + "," +                        // the saved one: skipped
      entry("web", " https://web.example/ ") + "," +             // host differs as written
      entry("Web", "web.example") + "," +                        // name differs in case
      entry("twin", "twin.example", R"(,"id":"id-1")") + "," +   // an id is ignored
      entry("twin", "twin.example") + "," +                      // repeated entries both count
      entry("tagged", "t.example",
            R"(,"private_key_path":null,"meta":{"group":"g","tags":["x"],"favorite":true,)"
            R"("sort_order":7,"connect_timeout_secs":9,"auto_reconnect":true,"extra":1})"));
  auto added = import_text(text);
  ASSERT_TRUE(added) << display_app_error(added.error());
  EXPECT_EQ(*added, 5u);

  const auto profiles = saved();
  ASSERT_EQ(profiles.size(), 6u);
  std::set<std::string> ids;
  for (const auto& p : profiles) ids.insert(p.id);
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(std::count_if(profiles.begin(), profiles.end(),
                          [](const auto& p) { return p.name == "web" && p.host == "web.example"; }),
            2);

  const WorkbenchState after = state();
  EXPECT_EQ(after.connection_meta.size(), 5u);
  EXPECT_EQ(after.connection_meta.count("id-1"), 0u);
  for (const auto& p : profiles) {
    if (p.id == "id-1") continue;
    ASSERT_EQ(after.connection_meta.count(p.id), 1u) << p.name;
    const ConnectionMeta expected =
        p.name == "tagged" ? ConnectionMeta{"g", {"x"}, true, 7, 9, true} : ConnectionMeta{};
    EXPECT_EQ(after.connection_meta.at(p.id), expected) << p.name;
  }
  // Metadata without "meta" is stored as a complete object.
  EXPECT_NE(read_file(workbench_).find("\"connect_timeout_secs\": null"), std::string::npos);
}

TEST_F(BundleTest, ImportAcceptsArrayFormsAndAnySchemaVersion) {
  // The outer array holds schema version, export time and connections. Version 99 is accepted
  // here, although a store file with a newer version is refused. The first entry stops before its
  // metadata, and the second gives only the group; both are accepted.
  auto added = import_text(
      R"([99, -1, [["a", "a.example", 22, "u", "password", null],)"
      R"( ["b", "b.example", 22, "u", {"private_key": null}, "/k", ["grp"]]]])");
  ASSERT_TRUE(added) << display_app_error(added.error());
  EXPECT_EQ(*added, 2u);
  const auto profiles = saved();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[1].auth, AuthMethod::PrivateKey);
  EXPECT_EQ(state().connection_meta.at(profiles[1].id).group, "grp");
}

TEST_F(BundleTest, FilesThatAreNotBundlesChangeNothing) {
  save_profiles({profile("id-1", "web", "web.example")});
  save_meta({{"id-1", ConnectionMeta{"kept", {}, false, 0, {}, {}}}});
  const std::string profiles_before = read_file(connections_);
  const std::string workbench_before = read_file(workbench_);

  struct Case {
    std::string text;
    std::string contains;
  };
  // In array form the metadata may be left out but the key path may not: the row with five
  // elements fails, whereas six are accepted in the test above. Eight is one more than the seven
  // members. Port 70000 exceeds 65535, the largest 16-bit value, so it is refused while the bundle
  // is read, before anything is added.
  const Case cases[] = {
      {bundle_with(entry("a", "a.example", R"(,"meta":null)")), "expected struct ConnectionMeta"},
      {bundle_with(R"({"name":"a","host":"h","port":70000,"username":"u","auth":"password"})"),
       "70000"},
      {"\xEF\xBB\xBF" + bundle_with(entry("a", "a.example")), ""},
      {R"({"schema_version":1,"connections":[]})", "missing field `exported_at`"},
      {R"({"schema_version":1,"exported_at":1,"exported_at":2,"connections":[]})",
       "duplicate field `exported_at`"},
      {R"([1, 2])", "struct ConnectionBundle with 3 elements"},
      {bundle_with(R"(["a", "h", 22, "u", "password"])"),
       "struct ExportedConnection with 7 elements"},
      {bundle_with(R"(["a", "h", 22, "u", "password", null, {}, 8])"), "invalid length 8"},
      {bundle_with(R"({"name":"a","host":"h","port":22,"username":"u","auth":"ssh"})"), "ssh"},
      {"null", "expected struct ConnectionBundle"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto added = import_text(c.text);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), ErrorKind::Validation);
    EXPECT_TRUE(added.error().text().starts_with("导入文件格式无效：")) << added.error().text();
    EXPECT_NE(added.error().text().find(c.contains), std::string::npos) << added.error().text();
    EXPECT_EQ(read_file(connections_), profiles_before);
    EXPECT_EQ(read_file(workbench_), workbench_before);
  }

  // A bundle that cannot be opened is an Io error; one that opens but does not parse is a
  // Validation error.
  auto missing = import_connections(connections_, workbench_, dir_ / "nowhere.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(missing.error().text().ends_with(" (os error 2)"));
}

TEST_F(BundleTest, ImportStoppedAtTheFirstEntryLeavesTheWorkbenchByteForByte) {
  save_meta({{"other", ConnectionMeta{"kept", {}, false, 0, {}, {}}}});
  const std::string workbench_before = read_file(workbench_);
  // Port 0 fits a 16-bit number, so the bundle reads without error and the refusal comes when the
  // profile is built. The valid second entry is not reached.
  auto added = import_text(bundle_with(
      R"({"name":"a","host":"a.example","port":0,"username":"u","auth":"password"},)" +
      entry("b", "b.example")));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), AppError::validation("端口必须在 1\u201365535 之间"));
  EXPECT_EQ(read_file(workbench_), workbench_before);
  EXPECT_TRUE(saved().empty());
}

// Stopping halfway keeps the profiles already added; their metadata is kept
// with them rather than dropped.
TEST_F(BundleTest, ImportStoppedHalfwayKeepsTheAddedProfilesWithTheirMetadata) {
  save_meta({{"other", ConnectionMeta{"kept", {}, false, 0, {}, {}}}});
  // The second name is two spaces, which trims to nothing, so the import stops there after saving
  // the first entry. The third entry is valid but is not added.
  auto added = import_text(bundle_with(
      entry("first", "first.example", R"(,"meta":{"group":"g1"})") + "," +
      entry("  ", "second.example", R"(,"meta":{"group":"g2"})") + "," +
      entry("third", "third.example")));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), AppError::validation("名称、主机和用户名不能为空"));

  const auto profiles = saved();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "first");
  const WorkbenchState after = state();
  // The two records are the one for other, there from the start, and g1 for the new profile. g2
  // belonged to the refused entry and is not stored.
  EXPECT_EQ(after.connection_meta.size(), 2u);
  EXPECT_EQ(after.connection_meta.at(profiles[0].id).group, "g1");
  EXPECT_EQ(after.connection_meta.at("other").group, "kept");
}

TEST_F(BundleTest, ImportWhoseProfileCannotBeSavedReportsStorageAndAddsNothing) {
  // A directory where the backup copy would go makes the next save fail.
  auto first = import_text(bundle_with(entry("first", "first.example", R"(,"meta":{"group":"g1"})")));
  ASSERT_TRUE(first) << display_app_error(first.error());
  const std::string workbench_before = read_file(workbench_);
  fs::create_directory(dir_ / "connections.json.backup");

  auto added = import_text(bundle_with(entry("second", "second.example",
                                             R"(,"meta":{"group":"g2"})")));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind(), ErrorKind::Storage);
  ASSERT_EQ(saved().size(), 1u);
  // Nothing was added this time, so the workbench stays as it was.
  EXPECT_EQ(read_file(workbench_), workbench_before);
}

TEST_F(BundleTest, ImportWithAnUnreadableStoreChangesNothing) {
  write_file(connections_, "{\"schema_version\": 2, \"connections\": []}");
  // The bundle is valid, so the refusal comes from the store file's version 2. The import stops
  // before writing the workbench, which therefore still does not exist.
  auto added = import_text(bundle_with(entry("a", "a.example")));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), AppError::storage("配置来自更新版本，请先升级应用"));
  EXPECT_FALSE(fs::exists(workbench_));
}

}  // namespace
}  // namespace velkanter::store
