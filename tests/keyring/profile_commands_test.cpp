// The profile commands against temporary data directories and the throwaway
// keyring of with-keyring; secret-tool looks at that keyring from outside.

#include "store/profile_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "store/credentials.hpp"
#include "store/workbench.hpp"
#include "../unit/test_files.hpp"
#include "secret_tool.hpp"

namespace velkanter::store {
namespace {

namespace fs = std::filesystem;
using testing_support::current_target;
using testing_support::legacy_target;
using testing_support::read_file;
using testing_support::run_reading;
using testing_support::secret_tool_lookup;
using testing_support::secret_tool_store;

// Looks under the current target, so a secret held just by a legacy entry counts as none here.
std::optional<std::string> saved_secret(std::string_view id) {
  return secret_tool_lookup(current_target(id));
}

// How many items of the keyring hold exactly this secret, whatever their id.
std::size_t items_holding(std::string_view secret) {
  // Searches by the shared schema and not by id, because a save that failed returns no profile and
  // so no id to look up.
  const std::string all =
      run_reading("secret-tool search --all xdg:schema com.velkanter.Credential 2>/dev/null").text;
  // The closing newline makes the whole secret match: "pw" is not found in an item holding "pw2".
  const std::string line = "secret = " + std::string(secret) + "\n";
  std::size_t count = 0;
  for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
    ++count;
  }
  return count;
}

void store_legacy(std::string_view id, std::string_view secret) {
  secret_tool_store(legacy_target(id), id, secret);
}

ConnectionDraft password_draft(std::string name = "web") {
  return {std::move(name), "web.example", 22, "root", AuthMethod::Password, std::nullopt};
}

ConnectionDraft key_draft(std::optional<std::string> key_path = "/keys/id_ed25519") {
  return {"build", "build.example", 2222, "ci", AuthMethod::PrivateKey, std::move(key_path)};
}

// items_holding searches the whole keyring, which the tests share, so its counts mean something
// for a secret that no other test stores.
std::string unique_secret() { return "secret-" + platform::new_uuid_v4(); }

// Each test gets a directory of its own, while the keyring is common to them. Both files lie side
// by side by default and so share one store.lock: blocking the saves of one blocks the other as
// well.
class ProfileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connections_ = dir_ / "connections.json";
    workbench_ = dir_ / "workbench.json";
  }

  // EXPECT and not ASSERT, since ASSERT returns without a value and this method has to return one.
  // After a failure the test goes on with an empty profile.
  ConnectionProfile save_ok(ConnectionDraft draft, std::optional<std::string> password) {
    auto saved = save_connection(connections_, std::move(draft), std::move(password));
    EXPECT_TRUE(saved) << (saved ? "" : display_app_error(saved.error()));
    return saved ? *saved : ConnectionProfile{};
  }
  std::vector<ConnectionProfile> listed() { return list_connections(connections_).value(); }
  // A directory in the way of the store lock makes every save in the
  // target's directory fail.
  void block_saves_of(const fs::path& target) {
    // An earlier save may have left a plain file of this name, and create_directory fails on one,
    // so it goes first.
    fs::remove(target.parent_path() / "store.lock");
    fs::create_directory(target.parent_path() / "store.lock");
  }
  void unblock_saves_of(const fs::path& target) { fs::remove(target.parent_path() / "store.lock"); }

  // dir_ is initialised from scratch_, so scratch_ has to be declared before it.
  testing_support::ScratchDirectory scratch_{"profiles"};
  fs::path dir_ = scratch_.path();
  fs::path connections_, workbench_;
};

TEST_F(ProfileCommandsTest, ListingWithoutAFileIsEmptyAndCreatesNothing) {
  auto profiles = list_connections(connections_);
  ASSERT_TRUE(profiles);
  EXPECT_TRUE(profiles->empty());
  EXPECT_EQ(json::render_compact(profiles_to_json(*profiles)), "[]");
  // Not even a lock file may appear for a mere read.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ProfileCommandsTest, SavedPasswordProfileIsListedAndItsPasswordIsInTheKeyring) {
  // Taken before the save and in whole seconds, so updated_at may be equal to it; hence the
  // comparison with "not less" below.
  const std::int64_t before = platform::unix_seconds_now();
  const std::string password = " " + unique_secret() + " ";
  // Name, host and user name are trimmed, and the host also loses its scheme and closing slash but
  // keeps its capitals, which leaves "Web.Example". Key path and password keep their spaces, which
  // may be part of them.
  ConnectionProfile saved = save_ok({"  web  ", " https://Web.Example/ ", 22, " root ",
                                     AuthMethod::Password, " /k "},
                                    password);
  EXPECT_EQ(saved.id.size(), 36u);
  EXPECT_EQ(saved.name, "web");
  EXPECT_EQ(saved.host, "Web.Example");
  EXPECT_EQ(saved.username, "root");
  EXPECT_EQ(saved.private_key_path, " /k ");
  EXPECT_GE(saved.updated_at, before);
  EXPECT_EQ(saved_secret(saved.id), password);
  EXPECT_EQ(listed(), std::vector<ConnectionProfile>{saved});
  EXPECT_EQ(json::render_compact(profiles_to_json({saved})),
            R"([{"id":")" + saved.id +
                R"(","name":"web","host":"Web.Example","port":22,"username":"root",)"
                R"("auth":"password","private_key_path":" /k ","updated_at":)" +
                std::to_string(saved.updated_at) + "}]");
}

TEST_F(ProfileCommandsTest, KeyProfileMayBeSavedWithOrWithoutAPassphrase) {
  ConnectionProfile bare = save_ok(key_draft(), std::nullopt);
  EXPECT_EQ(saved_secret(bare.id), std::nullopt);
  // An empty passphrase counts as none and makes no item, although store_secret itself would save
  // an empty text.
  ConnectionProfile empty = save_ok(key_draft(), std::string());
  EXPECT_EQ(saved_secret(empty.id), std::nullopt);
  const std::string passphrase = unique_secret();
  ConnectionProfile guarded = save_ok(key_draft(), passphrase);
  EXPECT_EQ(saved_secret(guarded.id), passphrase);
  EXPECT_EQ(listed().size(), 3u);
}

TEST_F(ProfileCommandsTest, RefusedSavesStoreNothing) {
  const std::string passphrase = unique_secret();
  struct Case {
    ConnectionDraft draft;
    std::optional<std::string> password;
    std::string text;
  };
  // Absent and empty passwords are refused alike. The third row lacks both name and password and
  // gets the name error, so the draft is checked before the password.
  const Case cases[] = {
      {password_draft(), std::nullopt, "使用密码认证时必须填写密码"},
      {password_draft(), std::string(), "使用密码认证时必须填写密码"},
      {password_draft("   "), std::nullopt, "名称、主机和用户名不能为空"},
      {key_draft("   "), passphrase, "请选择私钥文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto saved = save_connection(connections_, c.draft, c.password);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), AppError::validation(c.text));
  }
  // The last row brings a passphrase along: it may not stay in the keyring when the draft is
  // refused.
  EXPECT_EQ(items_holding(passphrase), 0u);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The secret goes in first; when the profile then cannot be saved nothing
// could ever find that secret again, so it is taken out.
TEST_F(ProfileCommandsTest, SaveThatCannotWriteTheFileLeavesNoSecretBehind) {
  const std::string password = unique_secret();
  block_saves_of(connections_);
  auto saved = save_connection(connections_, password_draft(), password);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(items_holding(password), 0u);
  EXPECT_FALSE(fs::exists(connections_));

  unblock_saves_of(connections_);
  ConnectionProfile ok = save_ok(password_draft(), password);
  // Finding exactly 1 shows that the search works, so the 0 above was no accident, and that the
  // failed try left no second item.
  EXPECT_EQ(items_holding(password), 1u);
  EXPECT_EQ(saved_secret(ok.id), password);
}

// The old secret stays when the login kind is unchanged, no new text is given and, for keys, the
// path is exactly the same. A non-empty password replaces it; otherwise it is deleted, because it
// belonged to another login or key. Thus going from "/keys/id_ed25519" to the same path with a
// leading space drops the passphrase.
TEST_F(ProfileCommandsTest, UpdateDecidesTheSecretByLoginKindPasswordAndKeyPath) {
  struct Case {
    std::string label;
    ConnectionDraft old_draft;
    ConnectionDraft new_draft;
    std::optional<std::string> password;
    bool secret_kept;  // otherwise: replaced by the password, or gone without one
  };
  const Case cases[] = {
      {"password, no new one", password_draft(), password_draft(), std::nullopt, true},
      {"password, empty text", password_draft(), password_draft(), std::string(), true},
      {"password, new one", password_draft(), password_draft(), std::string("new"), false},
      {"key, same path", key_draft(), key_draft(), std::nullopt, true},
      {"key, path added", key_draft(std::nullopt), key_draft(), std::nullopt, false},
      {"key, other path", key_draft(), key_draft("/keys/other"), std::nullopt, false},
      {"key, path with a leading space", key_draft(), key_draft(" /keys/id_ed25519"),
       std::nullopt, false},
      {"key, new passphrase", key_draft(), key_draft("/keys/other"), std::string("new"), false},
      {"password to key", password_draft(), key_draft(), std::nullopt, false},
      {"password to key with passphrase", password_draft(), key_draft(), std::string("new"),
       false},
      {"key to password without one", key_draft(), password_draft(), std::nullopt, false},
      {"key to password", key_draft(), password_draft(), std::string("new"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // build_profile refuses a key draft without a path, but a file may hold
    // such a profile.
    const bool pathless_key =
        c.old_draft.auth == AuthMethod::PrivateKey && !c.old_draft.private_key_path;
    // Saved with a path first, so that the secret "old" gets stored under the new id;
    // upsert_profile then puts the pathless form in the file under that same id.
    ConnectionProfile old_profile =
        save_ok(pathless_key ? key_draft() : c.old_draft, std::string("old"));
    if (pathless_key) {
      old_profile.private_key_path.reset();
      ASSERT_TRUE(upsert_profile(connections_, old_profile));
    }
    const std::int64_t before = platform::unix_seconds_now();

    auto updated = update_connection(connections_, old_profile.id, c.new_draft, c.password);
    ASSERT_TRUE(updated) << display_app_error(updated.error());
    EXPECT_EQ(updated->id, old_profile.id);
    EXPECT_EQ(updated->auth, c.new_draft.auth);
    EXPECT_GE(updated->updated_at, before);
    EXPECT_EQ(find_profile(connections_, old_profile.id).value(), *updated);

    std::optional<std::string> expected;
    if (c.secret_kept) {
      expected = "old";
    } else if (c.password && !c.password->empty()) {
      expected = *c.password;
    }
    EXPECT_EQ(saved_secret(old_profile.id), expected);
  }
}

TEST_F(ProfileCommandsTest, UpdateOfAnUnknownIdOrAnInvalidDraftChangesNothing) {
  ConnectionProfile saved = save_ok(password_draft(), std::string("old"));
  const std::string before = read_file(connections_);

  auto unknown = update_connection(connections_, "no-such-id", password_draft(), "new");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::validation("连接配置不存在"));
  // Comes with a password that would be stored if the draft were checked too late; the last line
  // would then find "new" instead of "old".
  auto invalid = update_connection(connections_, saved.id, password_draft(" "), "new");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), AppError::validation("名称、主机和用户名不能为空"));

  EXPECT_EQ(read_file(connections_), before);
  // One save leaves no backup, so a backup here would mean that the file was written a second
  // time.
  EXPECT_FALSE(fs::exists(dir_ / "connections.json.backup"));
  EXPECT_EQ(saved_secret(saved.id), "old");
}

// The file still holds the old profile after a failed update, so the old
// profile keeps the secret it had.
TEST_F(ProfileCommandsTest, UpdateThatCannotWriteTheFileGivesTheOldSecretBack) {
  struct Case {
    std::string label;
    ConnectionDraft old_draft;
    std::optional<std::string> old_secret;
    ConnectionDraft new_draft;
    std::optional<std::string> password;
  };
  // Each row leaves the keyring in another state when the write fails: overwritten, emptied,
  // emptied and refilled, or filled from nothing. Undoing the last one means deleting "new", not
  // storing an old text.
  const Case cases[] = {
      {"replaced", password_draft(), "old", password_draft(), "new"},
      {"deleted", key_draft(), "old", key_draft("/keys/other"), std::nullopt},
      {"deleted, then stored", key_draft(), "old", password_draft(), "new"},
      {"stored where there was none", key_draft(), std::nullopt, key_draft(), "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionProfile old_profile = save_ok(c.old_draft, c.old_secret);
    const std::string before = read_file(connections_);
    // Blocked after the profile is in place and freed at the end of the row, because the next row
    // saves again.
    block_saves_of(connections_);

    auto updated = update_connection(connections_, old_profile.id, c.new_draft, c.password);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), ErrorKind::Storage);
    EXPECT_EQ(saved_secret(old_profile.id), c.old_secret);
    EXPECT_EQ(read_file(connections_), before);
    unblock_saves_of(connections_);
  }
}

// Changing from key to password deletes the old passphrase first, then the new secret of 1281 code
// units fails the limit of 1280. The file was not involved, so the way back must also cover a
// keyring failure.
TEST_F(ProfileCommandsTest, UpdateWhoseNewSecretIsRefusedKeepsTheDeletedOneToo) {
  ConnectionProfile old_profile = save_ok(key_draft(), std::string("old"));
  const std::string before = read_file(connections_);
  const std::string overlong(1281, 'p');

  auto updated = update_connection(connections_, old_profile.id, password_draft(), overlong);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind(), ErrorKind::Credential);
  EXPECT_EQ(saved_secret(old_profile.id), "old");
  EXPECT_EQ(read_file(connections_), before);
}

TEST_F(ProfileCommandsTest, FailedUpdateLeavesALegacyOnlySecretWhereItWas) {
  ConnectionProfile old_profile = save_ok(password_draft(), std::string("old"));
  ASSERT_TRUE(delete_secret(old_profile.id));
  // Has to come after delete_secret, which removes legacy items as well.
  store_legacy(old_profile.id, "legacy");
  block_saves_of(connections_);

  ASSERT_FALSE(update_connection(connections_, old_profile.id, password_draft(), "new"));
  // Undoing the update takes "new" out of the current target and does not copy the legacy text
  // there. If "new" stayed, load_secret would prefer it to the legacy entry.
  EXPECT_EQ(saved_secret(old_profile.id), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(legacy_target(old_profile.id)), "legacy");
  EXPECT_EQ(load_secret(old_profile.id).value(), "legacy");
}

TEST_F(ProfileCommandsTest, DuplicateCopiesTheProfileItsSecretAndItsMetadata) {
  const std::string password = unique_secret();
  ConnectionProfile source = save_ok(password_draft(), password);
  WorkbenchState state = default_workbench_state();
  state.connection_meta[source.id] = ConnectionMeta{"prod", {"a"}, true, 4, 30, false};
  ASSERT_TRUE(write_workbench(workbench_, state));

  auto copy = duplicate_connection(connections_, workbench_, source.id);
  ASSERT_TRUE(copy) << display_app_error(copy.error());
  EXPECT_NE(copy->id, source.id);
  EXPECT_EQ(copy->id.size(), 36u);
  EXPECT_EQ(copy->name, "web (副本)");
  EXPECT_EQ(copy->host, source.host);
  EXPECT_EQ(copy->port, source.port);
  EXPECT_EQ(copy->auth, source.auth);
  EXPECT_GE(copy->updated_at, source.updated_at);
  EXPECT_EQ(saved_secret(copy->id), password);
  EXPECT_EQ(saved_secret(source.id), password);
  const WorkbenchState after = load_workbench(workbench_).value();
  EXPECT_EQ(after.connection_meta.at(copy->id), state.connection_meta.at(source.id));

  // The suffix is added to the name as it stands, so a copy of a copy carries it twice.
  auto second = duplicate_connection(connections_, workbench_, copy->id);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "web (副本) (副本)");
  EXPECT_EQ(listed().size(), 3u);

  auto unknown = duplicate_connection(connections_, workbench_, "no-such-id");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::validation("连接配置不存在"));
}

TEST_F(ProfileCommandsTest, DuplicateOfAProfileWithoutSecretOrMetadataCopiesNeither) {
  ConnectionProfile source = save_ok(key_draft(), std::nullopt);
  auto copy = duplicate_connection(connections_, workbench_, source.id);
  ASSERT_TRUE(copy) << display_app_error(copy.error());
  EXPECT_EQ(saved_secret(copy->id), std::nullopt);
  EXPECT_EQ(copy->private_key_path, source.private_key_path);
  // With no metadata to copy, the workbench file is not created.
  EXPECT_FALSE(fs::exists(workbench_));
}

TEST_F(ProfileCommandsTest, DuplicateThatCannotWriteTheFileLeavesNoCopiedSecret) {
  const std::string password = unique_secret();
  ConnectionProfile source = save_ok(password_draft(), password);
  block_saves_of(connections_);
  auto copy = duplicate_connection(connections_, workbench_, source.id);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().kind(), ErrorKind::Storage);
  // 1 is the source's own item; 2 would mean a copied secret under an id that no profile has.
  EXPECT_EQ(items_holding(password), 1u);
  EXPECT_EQ(saved_secret(source.id), password);
}

// The copy is in the connections file by the time the workbench turns out unreadable, and the
// workbench error does not undo it. A caller must therefore expect an error and a new profile
// together.
TEST_F(ProfileCommandsTest, DuplicateKeepsTheCopyWhenTheWorkbenchCannotBeRead) {
  ConnectionProfile source = save_ok(password_draft(), std::string("pw"));
  std::ofstream(workbench_) << "{\"schema_version\": 2}";
  auto copy = duplicate_connection(connections_, workbench_, source.id);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), AppError::storage("工作台配置来自更新版本，请先升级应用"));
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(ProfileCommandsTest, DuplicateWhoseMetadataCannotBeWrittenKeepsTheCopyAndItsSecret) {
  // In a directory of its own, so that only its saves are blocked.
  workbench_ = dir_ / "workbench-only" / "workbench.json";
  fs::create_directory(workbench_.parent_path());
  const std::string password = unique_secret();
  ConnectionProfile source = save_ok(password_draft(), password);
  WorkbenchState state = default_workbench_state();
  state.connection_meta[source.id].group = "prod";
  ASSERT_TRUE(write_workbench(workbench_, state));
  const std::string workbench_before = read_file(workbench_);
  block_saves_of(workbench_);

  auto copy = duplicate_connection(connections_, workbench_, source.id);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().kind(), ErrorKind::Storage);
  const auto profiles = listed();
  ASSERT_EQ(profiles.size(), 2u);
  // The failed call returns no profile, so the copy is picked from the listing as the one whose id
  // is not the source's.
  const ConnectionProfile& stored_copy = profiles[0].id == source.id ? profiles[1] : profiles[0];
  EXPECT_EQ(stored_copy.name, "web (副本)");
  // The file holds the copy, so its secret has to stay; taking it out would leave a password
  // profile without a password.
  EXPECT_EQ(saved_secret(stored_copy.id), password);
  EXPECT_EQ(read_file(workbench_), workbench_before);
  unblock_saves_of(workbench_);
}

// A second profile with secret and metadata stands by to show that the deletion is limited to the
// given id.
TEST_F(ProfileCommandsTest, DeleteRemovesTheProfileItsMetadataAndItsSecrets) {
  const std::string password = unique_secret();
  ConnectionProfile doomed = save_ok(password_draft(), password);
  ConnectionProfile kept = save_ok(key_draft(), std::string("kept"));
  store_legacy(doomed.id, "legacy");
  WorkbenchState state = default_workbench_state();
  state.connection_meta[doomed.id].group = "gone";
  state.connection_meta[kept.id].group = "stays";
  ASSERT_TRUE(write_workbench(workbench_, state));
  ASSERT_EQ(saved_secret(doomed.id), password);

  ASSERT_TRUE(delete_connection(connections_, workbench_, doomed.id));
  EXPECT_EQ(listed(), std::vector<ConnectionProfile>{kept});
  const WorkbenchState after = load_workbench(workbench_).value();
  EXPECT_EQ(after.connection_meta.count(doomed.id), 0u);
  EXPECT_EQ(after.connection_meta.at(kept.id).group, "stays");
  EXPECT_EQ(saved_secret(doomed.id), std::nullopt);
  // The legacy item goes too, or load_secret could still return a password for the deleted id.
  EXPECT_EQ(secret_tool_lookup(legacy_target(doomed.id)), std::nullopt);
  EXPECT_EQ(items_holding(password), 0u);
  EXPECT_EQ(saved_secret(kept.id), "kept");
}

TEST_F(ProfileCommandsTest, DeleteOfAnUnknownIdRewritesTheFileAndSucceeds) {
  ASSERT_TRUE(delete_connection(connections_, workbench_, "no-such-id"));
  // An unknown id still leads to a save, which creates the file when there is none. The text pins
  // the layout: two-space indent and no newline at the end.
  EXPECT_EQ(read_file(connections_), "{\n  \"schema_version\": 1,\n  \"connections\": []\n}");
  EXPECT_FALSE(fs::exists(workbench_));

  // Profiles come back sorted and with cleaned hosts.
  std::ofstream(connections_)
      << R"({"schema_version":0,"connections":[)"
         R"({"id":"b","name":"b","host":" http://b/ ","port":22,"username":"u","auth":"password","updated_at":1},)"
         R"({"id":"a","name":"A","host":"a","port":22,"username":"u","auth":"password","updated_at":1}]})";
  // Since the file is rewritten in full, a delete that removes nothing still cleans it:
  // schema_version goes from 0 to 1, "A" moves ahead of "b", and the host is reduced to "b".
  ASSERT_TRUE(delete_connection(connections_, workbench_, "no-such-id"));
  const Database database = load_database(connections_).value();
  EXPECT_EQ(database.schema_version, 1u);
  ASSERT_EQ(database.connections.size(), 2u);
  EXPECT_EQ(database.connections[0].id, "a");
  EXPECT_EQ(database.connections[1].host, "b");
  // Searches the raw text, so the cleaning is shown on disk and not just in what load_database
  // returns.
  EXPECT_NE(read_file(connections_).find("\"host\": \"b\""), std::string::npos);
}

// The profile goes before the workbench is read, and the secret comes after. With an unreadable
// workbench the deletion ends in between: the listing is empty, the secret still there. A change
// of that order shows up here.
TEST_F(ProfileCommandsTest, DeleteStopsBeforeTheSecretWhenTheWorkbenchCannotBeRead) {
  ConnectionProfile doomed = save_ok(password_draft(), std::string("pw"));
  std::ofstream(workbench_) << "not json";
  auto deleted = delete_connection(connections_, workbench_, doomed.id);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().text().starts_with("工作台配置格式无效："));
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(saved_secret(doomed.id), "pw");
}

TEST_F(ProfileCommandsTest, RepeatedIdsAreFoundFirstInListingOrderAndReplacedTogether) {
  std::ofstream(connections_)
      << R"({"schema_version":1,"connections":[)"
         R"({"id":"twin","name":"zeta","host":"z","port":22,"username":"u","auth":"password","updated_at":1},)"
         R"({"id":"twin","name":"Alpha","host":"a","port":22,"username":"u","auth":"password","updated_at":1},)"
         R"({"id":"other","name":"mid","host":"m","port":22,"username":"u","auth":"password","updated_at":1}]})";
  // In the file "zeta" comes first; sorted by name "Alpha" does, and the lookup takes the first of
  // the sorted ones.
  EXPECT_EQ(find_profile(connections_, "twin").value().name, "Alpha");

  auto updated = update_connection(connections_, "twin", password_draft("renamed"), std::nullopt);
  ASSERT_TRUE(updated) << display_app_error(updated.error());
  const Database database = load_database(connections_).value();
  // One new entry stands for both twins, so 3 entries become 2; "mid" sorts before "renamed".
  ASSERT_EQ(database.connections.size(), 2u);
  EXPECT_EQ(database.connections[0].id, "other");
  EXPECT_EQ(database.connections[1].name, "renamed");

  ASSERT_TRUE(delete_connection(connections_, workbench_, "twin"));
  EXPECT_EQ(listed().size(), 1u);
}

}  // namespace
}  // namespace velkanter::store
