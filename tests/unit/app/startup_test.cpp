/*
 * Checks how the program picks and prepares its data directory and what stops it from starting.
 * Tests pass a made-up environment, built by environment_of, to the choosing functions and compare
 * the paths that come back, then follow the sequence on disk: the one-time copy from the older
 * directory, the clearing of leftover saves and the loading of the three stores. Failures are
 * judged by the text of the stop message, and at the end by the executable's exit code and
 * standard error as well. Tests that touch the disk work under a ScratchDirectory of their own.
 */
#include "app/startup.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "child_process.hpp"
#include "store/connections.hpp"
#include "store/workbench.hpp"

namespace velkanter::app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScratchDirectory;
using testing_support::write_file;

// The map moves into the returned closure, so the lookup stays usable after this call. A name
// missing from the map reads as unset, while one mapped to an empty string reads as set; the
// choice tests depend on that difference.
EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// A well-formed ed25519 public key in OpenSSH text form.
std::string ed25519_key(unsigned char fill, const std::string& comment = "") {
  std::string blob;
  // An SSH string starts with its length in four bytes, highest byte first. For the 11 characters
  // of ssh-ed25519 the shifts 24, 16, 8 and 0 give 0, 0, 0, 11.
  const auto add_string = [&blob](const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(static_cast<char>(size >> shift));
    blob += text;
  };
  add_string("ssh-ed25519");
  add_string(std::string(32, static_cast<char>(fill)));
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // closing NUL, hence the extra 1. The blob has 4 + 11 + 4 + 32 = 51 bytes, so 69 are reserved.
  std::string base64(4 * ((blob.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(blob.data()),
                                     static_cast<int>(blob.size()));
  // The returned length, 68 here, leaves out the NUL. Without the resize it would sit in the key
  // text ahead of the comment.
  base64.resize(static_cast<std::size_t>(length));
  return "ssh-ed25519 " + base64 + (comment.empty() ? "" : " " + comment);
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  // directory_iterator promises no order, so the names are sorted; the lists that tests compare
  // with must be sorted too.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- choice of the data directory ----

struct ChoiceCase {
  const char* label;
  std::map<std::string, std::string> variables;
  fs::path data_directory;
  // Empty where a variable names the data directory itself, which rules out a copy; otherwise the
  // sibling directory to copy from.
  std::optional<fs::path> legacy_directory;
};

TEST(DataDirectoryChoice, Table) {
  const std::string not_utf8 = "/data/\xff\xfe";
  // The rows fix the precedence: VELKANTER_DATA_DIR, GLENVARROW_DATA_DIR, LOCALAPPDATA, HOME, then
  // the current directory. The first two name the directory itself, while the others get Velkanter
  // or Glenvarrow appended. A value that is not UTF-8 is passed over for the first two but taken
  // as it is from LOCALAPPDATA.
  const std::vector<ChoiceCase> cases{
      {"own variable, used exactly", {{"VELKANTER_DATA_DIR", "/srv/v"}, {"LOCALAPPDATA", "/l"}},
       "/srv/v", std::nullopt},
      {"own variable, not trimmed", {{"VELKANTER_DATA_DIR", " /srv/v "}}, " /srv/v ", std::nullopt},
      {"own variable, relative", {{"VELKANTER_DATA_DIR", "rel/dir"}}, "rel/dir", std::nullopt},
      {"own variable empty: bare names, legacy variable not consulted",
       {{"VELKANTER_DATA_DIR", ""}, {"GLENVARROW_DATA_DIR", "/g"}}, "", std::nullopt},
      {"own variable wins over legacy variable",
       {{"VELKANTER_DATA_DIR", "/v"}, {"GLENVARROW_DATA_DIR", "/g"}}, "/v", std::nullopt},
      {"legacy variable", {{"GLENVARROW_DATA_DIR", "/g"}, {"HOME", "/h"}}, "/g", std::nullopt},
      {"own variable not UTF-8 counts as unset",
       {{"VELKANTER_DATA_DIR", not_utf8}, {"GLENVARROW_DATA_DIR", "/g"}}, "/g", std::nullopt},
      {"both variables not UTF-8",
       {{"VELKANTER_DATA_DIR", not_utf8}, {"GLENVARROW_DATA_DIR", not_utf8}, {"LOCALAPPDATA", "/l"}},
       "/l/Velkanter", fs::path("/l/Glenvarrow")},
      {"local application data before home", {{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}},
       "/l/Velkanter", fs::path("/l/Glenvarrow")},
      {"local application data set but empty", {{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, "Velkanter",
       fs::path("Glenvarrow")},
      {"local application data taken whatever its bytes", {{"LOCALAPPDATA", not_utf8}},
       fs::path(not_utf8) / "Velkanter", fs::path(not_utf8) / "Glenvarrow"},
      {"home", {{"HOME", "/h"}}, "/h/Velkanter", fs::path("/h/Glenvarrow")},
      {"nothing set", {}, "./Velkanter", fs::path("./Glenvarrow")},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    const DataDirectoryChoice choice = choose_data_directory(environment_of(c.variables));
    // Paths are compared as written, without consulting the disk, so ./Velkanter (nothing set) and
    // Velkanter (LOCALAPPDATA empty) count as different results.
    EXPECT_EQ(choice.data_directory, c.data_directory);
    EXPECT_EQ(choice.legacy_directory, c.legacy_directory);
  }
}

TEST(InstanceDirectory, RuntimeDirectoryWhenAbsoluteElseDataDirectory) {
  const DataDirectoryChoice choice{"/l/Velkanter", fs::path("/l/Glenvarrow")};
  // Only an absolute XDG_RUNTIME_DIR is taken; relative/run is treated as if the variable were
  // unset.
  const std::vector<std::pair<std::map<std::string, std::string>, fs::path>> cases{
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000"},
      {{{"XDG_RUNTIME_DIR", "relative/run"}}, "/l/Velkanter"},
      {{{"XDG_RUNTIME_DIR", ""}}, "/l/Velkanter"},
      {{}, "/l/Velkanter"},
  };
  for (const auto& [variables, expected] : cases) {
    SCOPED_TRACE(expected.string());
    EXPECT_EQ(instance_directory(environment_of(variables), choice), expected);
  }
}

TEST(InstanceDirectory, FallbackToTheDataDirectoryKeepsTheLegacyCopy) {
  ScratchDirectory scratch("instance-dir");
  fs::create_directories(scratch / "Glenvarrow");
  write_file(scratch / "Glenvarrow" / "workbench.json", "{}");
  const DataDirectoryChoice choice{scratch / "Velkanter", scratch / "Glenvarrow"};

  const fs::path runtime = scratch / "run";
  EXPECT_EQ(prepare_instance_directory(environment_of({{"XDG_RUNTIME_DIR", runtime.string()}}), choice),
            runtime);
  // Has to be checked before the next call, which creates this directory.
  EXPECT_FALSE(fs::exists(scratch / "Velkanter"));

  // The fallback must create the data directory by way of the legacy copy. A bare directory would
  // make copy_legacy_data do nothing later on, and the old workbench.json would never be carried
  // over.
  EXPECT_EQ(prepare_instance_directory(environment_of({}), choice), scratch / "Velkanter");
  EXPECT_EQ(read_file(scratch / "Velkanter" / "workbench.json"), "{}");
}

// ---- one-time copy from the legacy directory ----

class LegacyCopy : public ::testing::Test {
 protected:
  // data_ is not created here, because the copy runs only while it is absent.
  void SetUp() override {
    fs::create_directories(legacy_ / "subdir");
    write_file(legacy_ / "connections.json", "{\"schema_version\": 1, \"connections\": []}");
    write_file(legacy_ / "workbench.json", "old workbench");
    write_file(legacy_ / "subdir" / "inner", "not copied");
  }
  DataDirectoryChoice choice() const { return {data_, legacy_}; }

  // Must stay declared ahead of data_ and legacy_: members are initialised in declaration order,
  // and both paths are built from this one.
  ScratchDirectory scratch_{"legacy"};
  fs::path data_ = scratch_ / "Velkanter";
  fs::path legacy_ = scratch_ / "Glenvarrow";
};

TEST_F(LegacyCopy, CopiesTopLevelFilesOnceAndLeavesTheLegacyDirectory) {
  copy_legacy_data(choice());
  EXPECT_EQ(names_in(data_), (std::vector<std::string>{"connections.json", "workbench.json"}));
  EXPECT_EQ(read_file(data_ / "workbench.json"), "old workbench");
  EXPECT_EQ(read_file(data_ / "connections.json"), read_file(legacy_ / "connections.json"));
  EXPECT_EQ(names_in(legacy_),
            (std::vector<std::string>{"connections.json", "subdir", "workbench.json"}));

  // The existence of the directory, not its contents, marks the copy as done: a file removed
  // afterwards does not come back, although the legacy one is still there.
  fs::remove(data_ / "workbench.json");
  copy_legacy_data(choice());
  EXPECT_EQ(names_in(data_), std::vector<std::string>{"connections.json"});
}

TEST_F(LegacyCopy, NothingCopiedWhenTheDataDirectoryExists) {
  fs::create_directories(data_);
  copy_legacy_data(choice());
  EXPECT_TRUE(names_in(data_).empty());
}

TEST_F(LegacyCopy, NothingCreatedWithoutALegacyDirectory) {
  fs::remove_all(legacy_);
  copy_legacy_data(choice());
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(LegacyCopy, NoCopyForADirectoryNamedByAVariable) {
  // The empty second member alone turns the copy off; legacy_ still exists on disk with its files.
  copy_legacy_data({data_, std::nullopt});
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(LegacyCopy, FollowsLinksToFilesSkipsOtherLinksAndUnreadableFiles) {
  write_file(scratch_ / "outside", "linked content");
  // A link to a file is copied as the content of its target, while a link to a directory and one
  // with a missing target are skipped.
  fs::create_symlink(scratch_ / "outside", legacy_ / "linked_file");
  fs::create_directory_symlink(legacy_ / "subdir", legacy_ / "linked_dir");
  fs::create_symlink(scratch_ / "missing", legacy_ / "dangling");
  write_file(legacy_ / "a_unreadable", "secret");

  // Mode bits do not keep the superuser from reading, so the copy runs without those rights; as
  // root, a_unreadable would be copied.
  EXPECT_TRUE(testing_support::run_unprivileged(scratch_.path(), [&] {
    fs::permissions(legacy_ / "a_unreadable", fs::perms::none);
    copy_legacy_data(choice());
    return true;
  }));

  // The unreadable file leaves no entry behind, not even an empty one, and does not keep the
  // others from being copied.
  EXPECT_EQ(names_in(data_),
            (std::vector<std::string>{"connections.json", "linked_file", "workbench.json"}));
  EXPECT_EQ(read_file(data_ / "linked_file"), "linked content");
  EXPECT_FALSE(fs::is_symlink(data_ / "linked_file"));
}

TEST_F(LegacyCopy, CreatesMissingParentsOfTheDataDirectory) {
  const fs::path deep = scratch_ / "a" / "b" / "Velkanter";
  copy_legacy_data({deep, legacy_});
  EXPECT_EQ(names_in(deep), (std::vector<std::string>{"connections.json", "workbench.json"}));
}

// ---- the whole sequence before the state is built ----

TEST(StartupSteps, LocalApplicationDataOnly) {
  ScratchDirectory scratch("startup");
  auto stores = run_startup_steps(environment_of({{"LOCALAPPDATA", scratch.path().string()}}));
  ASSERT_TRUE(stores.has_value()) << stores.error().message;
  const fs::path data = scratch / "Velkanter";
  EXPECT_TRUE(fs::is_directory(data));
  // Missing store files are not an error and are not created on loading: the directory stays empty
  // and the defaults below apply.
  EXPECT_TRUE(names_in(data).empty());
  EXPECT_EQ(stores->connections_path, data / "connections.json");
  EXPECT_EQ(stores->workbench_path, data / "workbench.json");
  EXPECT_EQ(stores->host_keys.file_path(), data / "known_hosts");
  EXPECT_TRUE(stores->host_keys.entries().empty());
  EXPECT_EQ(stores->language, "zh-CN");
}

TEST(StartupSteps, OwnVariableToAMissingDirectorySkipsTheLegacyCopy) {
  ScratchDirectory scratch("startup");
  fs::create_directories(scratch / "Glenvarrow");
  write_file(scratch / "Glenvarrow" / "workbench.json", "{}");
  const fs::path named = scratch / "x" / "y" / "data";
  // LOCALAPPDATA alone would lead to the Glenvarrow directory made above. The named directory
  // takes precedence, so that file must not turn up in either place.
  auto stores = run_startup_steps(environment_of(
      {{"VELKANTER_DATA_DIR", named.string()}, {"LOCALAPPDATA", scratch.path().string()}}));
  ASSERT_TRUE(stores.has_value()) << stores.error().message;
  EXPECT_TRUE(fs::is_directory(named));
  EXPECT_TRUE(names_in(named).empty());
  EXPECT_FALSE(fs::exists(scratch / "Velkanter"));
}

TEST(StartupSteps, LegacyFilesAreCheckedAfterTheCopy) {
  ScratchDirectory scratch("startup");
  fs::create_directories(scratch / "Glenvarrow");
  write_file(scratch / "Glenvarrow" / "workbench.json", "not json");
  auto stores = run_startup_steps(environment_of({{"HOME", scratch.path().string()}}));
  // The stop proves the order: checked before the copy, the directory would hold no workbench.json
  // and the start would go on.
  ASSERT_FALSE(stores.has_value());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that leaves the parser's wording open.
  EXPECT_EQ(stores.error().message.rfind("无法初始化工作台配置数据库: Storage(", 0), 0u)
      << stores.error().message;
}

// The current directory, restored when the object goes.
class WorkingDirectory {
 public:
  // previous_ is set before the body changes directory; read any later it would hold the new one.
  // The current directory belongs to the whole process, so relative paths used while the object
  // lives are affected.
  explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(StartupSteps, EmptyOwnVariableUsesBareNamesInTheCurrentDirectory) {
  ScratchDirectory scratch("startup");
  write_file(scratch / "workbench.json", "{\"settings\": {\"language\": \"en-US\"}}");
  // Declared after scratch and so destroyed before it, which takes the process out of the
  // directory first. It must also precede run_startup_steps, which resolves the bare names from
  // here.
  const WorkingDirectory inside(scratch.path());
  auto stores = run_startup_steps(
      environment_of({{"VELKANTER_DATA_DIR", ""}, {"GLENVARROW_DATA_DIR", "/nonexistent/g"}}));
  ASSERT_TRUE(stores.has_value()) << stores.error().message;
  EXPECT_EQ(stores->connections_path, fs::path("connections.json"));
  EXPECT_EQ(stores->workbench_path, fs::path("workbench.json"));
  EXPECT_EQ(stores->host_keys.file_path(), fs::path("known_hosts"));
  // The default is zh-CN, so en-US shows that the bare name was really opened in the scratch
  // directory.
  EXPECT_EQ(stores->language, "en-US");
}

// ---- store checks ----

class StoreChecks : public ::testing::Test {
 protected:
  // data_ is read at the time of the call, so a test may point it elsewhere first.
  Result<PreparedStores, StartupStop> prepare() { return prepare_stores(data_); }
  // The stop message, or a note that the start-up went on.
  std::string stop_message() {
    auto prepared = prepare();
    return prepared ? std::string("(no stop)") : prepared.error().message;
  }

  ScratchDirectory scratch_{"stores"};
  fs::path data_ = scratch_ / "data";
};

TEST_F(StoreChecks, NoStoreFiles) {
  auto stores = prepare();
  ASSERT_TRUE(stores.has_value()) << stores.error().message;
  EXPECT_TRUE(fs::is_directory(data_));
  EXPECT_TRUE(names_in(data_).empty());
  EXPECT_TRUE(stores->host_keys.entries().empty());
  EXPECT_EQ(stores->language, "zh-CN");
}

// A writer killed between writing its temporary and renaming it leaves the
// file behind; the next start removes it, and nothing else.
TEST_F(StoreChecks, UnfinishedSavesAreRemovedAndTheRestKept) {
  fs::create_directories(data_);
  // Both leftover forms are covered: a store's file name with .tmp, and the same followed by a dot
  // and 16 hexadecimal digits.
  for (const char* name : {"connections.json.tmp", "connections.json.tmp.0123456789abcdef",
                           "workbench.json.tmp.fedcba9876543210", "known_hosts.tmp",
                           "known_hosts.tmp.00ff00ff00ff00ff"}) {
    write_file(data_ / name, "half a save");
  }
  // Ends in .tmp but does not start with a store's file name, so it must survive.
  write_file(data_ / "notes.tmp", "the user's own");
  write_file(data_ / "connections.json", "{\"schema_version\": 1, \"connections\": []}");
  fs::create_directory(data_ / "workbench.json.tmp.kept");
  auto stores = prepare();
  ASSERT_TRUE(stores.has_value()) << stores.error().message;
  // store.lock is expected here, where leftovers were removed, but not in the tests that start
  // without any.
  EXPECT_EQ(names_in(data_), (std::vector<std::string>{"connections.json", "notes.tmp", "store.lock",
                                                       "workbench.json.tmp.kept"}));
}

// A directory that an earlier version (or the user) made readable to others
// is closed as a new one is made; its files stay as they were.
TEST_F(StoreChecks, ExistingDataDirectoryBecomesTheOwnersAlone) {
  fs::create_directories(data_);
  // Set explicitly, because the mode of a newly created directory depends on the umask.
  fs::permissions(data_, static_cast<fs::perms>(0755));
  write_file(data_ / "workbench.json", "{\"schema_version\": 1}");
  fs::permissions(data_ / "workbench.json", static_cast<fs::perms>(0644));
  auto stores = prepare();
  ASSERT_TRUE(stores.has_value()) << stores.error().message;
  EXPECT_EQ(testing_support::mode_of(data_), 0700u);
  EXPECT_EQ(testing_support::mode_of(data_ / "workbench.json"), 0644u);
}

TEST_F(StoreChecks, ValidFilesAreLoadedAndLeftAsTheyWere) {
  fs::create_directories(data_);
  const std::string connections = "{\"schema_version\": 1, \"connections\": []}";
  const std::string workbench = "{\"schema_version\": 1, \"settings\": {\"language\": \"en-US\"}}";
  // Mixes the layouts the reader must accept: a comment line, a blank line, leading spaces, a
  // bracketed host with a port, a key with a comment, and tabs as separators. The host web occurs
  // twice, with keys 2 and 3.
  const std::string known_hosts = "# trusted\n\n   " + std::string("[db.example]:2222 ") +
                                  ed25519_key(1, "ops@desk") + "\nweb " + ed25519_key(2) +
                                  "\nweb\t\t" + ed25519_key(3) + "\n";
  write_file(data_ / "connections.json", connections);
  write_file(data_ / "workbench.json", workbench);
  write_file(data_ / "known_hosts", known_hosts);

  auto stores = prepare();
  ASSERT_TRUE(stores.has_value()) << stores.error().message;
  EXPECT_EQ(stores->language, "en-US");
  // The later line for web wins, so key 3 replaces key 2. The comment ops@desk stays part of the
  // key text.
  EXPECT_EQ(stores->host_keys.entries(),
            (host_keys::KnownHostEntries{{"[db.example]:2222", ed25519_key(1, "ops@desk")},
                              {"web", ed25519_key(3)}}));
  // Loading must not rewrite the files: the comment line and the overridden web entry are still in
  // known_hosts, though entries() does not show them.
  EXPECT_EQ(read_file(data_ / "connections.json"), connections);
  EXPECT_EQ(read_file(data_ / "workbench.json"), workbench);
  EXPECT_EQ(read_file(data_ / "known_hosts"), known_hosts);
  EXPECT_EQ(names_in(data_),
            (std::vector<std::string>{"connections.json", "known_hosts", "workbench.json"}));
}

struct StopCase {
  const char* label;
  std::map<std::string, std::string> files;  // name in the data directory -> content
  std::vector<std::string> directories;      // names made directories instead
  // The prefix tells which store stopped the start, the fragment tells why.
  std::string expected_prefix;
  std::string expected_fragment;
};

TEST_F(StoreChecks, BadStoresStopWithTheirMessages) {
  const std::string connections_stop = "无法初始化本地连接数据库: Storage(\"";
  const std::string workbench_stop = "无法初始化工作台配置数据库: Storage(\"";
  const std::string host_keys_stop = "无法初始化主机密钥数据库: Storage(\"";
  const std::vector<StopCase> cases{
      {"connections from a newer version",
       {{"connections.json", "{\"schema_version\": 2, \"connections\": []}"}}, {},
       connections_stop, "配置来自更新版本，请先升级应用"},
      {"connections not JSON", {{"connections.json", "{"}}, {}, connections_stop, "配置格式无效："},
      {"connections is a directory", {}, {"connections.json"}, connections_stop, "(os error 21)"},
      {"connections checked before workbench",
       {{"connections.json", "[1]"}, {"workbench.json", "not json"}}, {}, connections_stop,
       "配置格式无效："},
      {"workbench not JSON", {{"workbench.json", "not json"}}, {}, workbench_stop,
       "工作台配置格式无效："},
      {"workbench from a newer version", {{"workbench.json", "{\"schema_version\": 9}"}}, {},
       workbench_stop, "工作台配置来自更新版本，请先升级应用"},
      {"workbench is a directory", {}, {"workbench.json"}, workbench_stop, "(os error 21)"},
      {"host entry without a key on line 3",
       {{"known_hosts", "# c\n\nhost-only\n"}}, {}, host_keys_stop, "known_hosts 第 3 行无效："},
      {"known_hosts in an 8-bit code page",
       {{"known_hosts", "# caf\xe9\nweb " + ed25519_key(4) + "\n"}}, {}, host_keys_stop, ""},
      {"known_hosts with a broken key",
       {{"known_hosts", "web " + ed25519_key(5) + "\nbad ssh-ed25519 AAAA!!!!\n"}}, {},
       host_keys_stop, "known_hosts 第 2 行无效："},
      {"known_hosts is a directory", {}, {"known_hosts"}, host_keys_stop, "(os error 21)"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share data_, so it is emptied first; a bad file left from the previous row could
    // cause the wrong stop.
    fs::remove_all(data_);
    fs::create_directories(data_);
    for (const auto& [name, content] : c.files) write_file(data_ / name, content);
    for (const auto& name : c.directories) fs::create_directory(data_ / name);
    const std::string message = stop_message();
    EXPECT_EQ(message.rfind(c.expected_prefix, 0), 0u) << message;
    EXPECT_NE(message.find(c.expected_fragment), std::string::npos) << message;
  }
}

TEST_F(StoreChecks, StopMessageCarriesTheDiagnosticFormOfTheError) {
  fs::create_directories(data_);
  write_file(data_ / "connections.json", "{\"schema_version\": 2, \"connections\": []}");
  // Loading the same file directly yields the error to compare with, so the test follows
  // debug_app_error instead of spelling out its format.
  auto loaded = store::load_database(data_ / "connections.json");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(stop_message(), "无法初始化本地连接数据库: " + debug_app_error(loaded.error()));
}

TEST_F(StoreChecks, UncreatableDataDirectoryStopsTheConnectionStep) {
  write_file(scratch_ / "plain", "a file in the way");
  // A regular file cannot have a directory below it, so creation fails with ENOTDIR, error 20. The
  // message carries the connections prefix although connections.json itself is not at fault.
  data_ = scratch_ / "plain" / "data";
  EXPECT_EQ(stop_message(), "无法初始化本地连接数据库: Storage(\"Not a directory (os error 20)\")");
}

TEST_F(StoreChecks, UnreadableWorkbenchStopsAtItsCheckNotAtTheLanguage) {
  fs::create_directories(data_);
  write_file(data_ / "workbench.json", "{}");
  std::string message;
  // Superuser rights would defeat the mode change here too. The message is compared inside the
  // callback and only the verdict comes back, so a mismatch is printed there.
  const bool stopped = testing_support::run_unprivileged(scratch_.path(), [&] {
    fs::permissions(data_ / "workbench.json", fs::perms::none);
    message = stop_message();
    // The language comes from the same file, so the prefix matters: error 13 has to be reported by
    // the workbench check.
    const bool expected =
        message == "无法初始化工作台配置数据库: Storage(\"Permission denied (os error 13)\")";
    if (!expected) std::fprintf(stderr, "stop message: %s\n", message.c_str());
    return expected;
  });
  EXPECT_TRUE(stopped);
}

// ---- through the executable ----

TEST(StartupBinary, BadWorkbenchEndsWithCode101AndTheMessage) {
  ScratchDirectory scratch("startup-binary");
  const fs::path data = scratch / "data";
  fs::create_directories(data);
  // The text parses as JSON and its version is accepted, so the stop comes from settings being a
  // number.
  write_file(data / "workbench.json", "{\"schema_version\": 1, \"settings\": 5}");
  const auto outcome = testing_support::run_velkanter(
      {}, testing_support::contained_environment(data, scratch.path()), scratch.path());
  EXPECT_EQ(outcome.exit_code, kStartupStopExitCode);
  // The message must come first on standard error; any output ahead of it fails this check.
  EXPECT_EQ(outcome.standard_error.rfind("无法初始化工作台配置数据库: Storage(\"工作台配置格式无效：", 0),
            0u)
      << outcome.standard_error;
  EXPECT_EQ(outcome.standard_error.back(), '\n');
  // A refused file is left as it was, so a failed start does not cost the user the stored
  // settings.
  EXPECT_EQ(read_file(data / "workbench.json"), "{\"schema_version\": 1, \"settings\": 5}");
}

}  // namespace
}  // namespace velkanter::app
