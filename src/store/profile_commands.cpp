#include "store/profile_commands.hpp"

#include <utility>

#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/secret_service.hpp"
#include "store/credentials.hpp"
#include "store/store_lock.hpp"
#include "store/workbench.hpp"

namespace velkanter::store {
namespace {

constexpr std::string_view kProfileMissingText = "连接配置不存在";
constexpr std::string_view kPasswordMissingText = "使用密码认证时必须填写密码";
constexpr std::string_view kCopySuffix = " (副本)";

std::optional<std::string> given_password(std::optional<std::string> password) {
  if (password && password->empty()) return std::nullopt;
  return password;
}

// The keyring entries of one profile as they stood before a change, so that a
// change whose profile cannot be saved afterwards does not cost the user the
// secret that belongs to the profile still on disk. A side that could not be
// read is left alone when restoring.
struct SavedSecretEntry {
  std::string target;
  bool known = false;
  std::optional<std::string> secret;
};

struct SecretSnapshot {
  std::string profile_id;
  std::vector<SavedSecretEntry> entries;
};

SavedSecretEntry read_entry_as_is(std::string target) {
  SavedSecretEntry saved{std::move(target), false, std::nullopt};
  auto read = platform::read_secret_item(saved.target);
  if (read) {
    saved.known = true;
    saved.secret = std::move(read).value();
  } else if (read.error().kind == platform::SecretFailureKind::NotFound) {
    saved.known = true;
  }
  return saved;
}

SecretSnapshot take_secret_snapshot(std::string_view profile_id) {
  SecretSnapshot snapshot{std::string(profile_id), {}};
  for (auto entry : {credential_entry(profile_id), legacy_credential_entry(profile_id)}) {
    if (entry) snapshot.entries.push_back(read_entry_as_is(std::move(entry->target)));
  }
  return snapshot;
}

// Best effort: the command answers the failure that made it roll back.
void restore_secret_snapshot(const SecretSnapshot& snapshot) {
  for (const SavedSecretEntry& saved : snapshot.entries) {
    if (!saved.known) continue;
    if (saved.secret) {
      (void)platform::write_secret_item({saved.target, snapshot.profile_id, *saved.secret});
    } else {
      (void)platform::remove_secret_item(saved.target);
    }
  }
}

enum class SecretAction { Keep, Store, Delete, DeleteThenStore };

SecretAction secret_action(const ConnectionProfile& old_profile,
                           const ConnectionProfile& new_profile, bool password_given) {
  if (old_profile.auth != new_profile.auth) {
    return password_given ? SecretAction::DeleteThenStore : SecretAction::Delete;
  }
  if (password_given) return SecretAction::Store;
  if (new_profile.auth == AuthMethod::Password) return SecretAction::Keep;
  // A passphrase belongs to one key file.
  return old_profile.private_key_path == new_profile.private_key_path ? SecretAction::Keep
                                                                      : SecretAction::Delete;
}

AppResult<void> apply_secret_action(std::string_view id, SecretAction action,
                                    const std::optional<std::string>& password) {
  if (action == SecretAction::Delete || action == SecretAction::DeleteThenStore) {
    (void)delete_secret(id);
  }
  if (action == SecretAction::Store || action == SecretAction::DeleteThenStore) {
    return store_secret(id, *password);
  }
  return {};
}

// Copies the source's secret under the copy's id; false when there was none.
AppResult<bool> copy_secret(std::string_view source_id, std::string_view copy_id) {
  auto secret = load_secret(source_id);
  if (!secret) {
    if (secret.error().kind() == ErrorKind::PasswordRequired) return false;
    return fail(std::move(secret).error());
  }
  if (auto stored = store_secret(copy_id, *secret); !stored) return fail(std::move(stored).error());
  return true;
}

// The copy's metadata, when the source has any; workbench.json is written
// only then.
AppResult<void> copy_meta(const std::filesystem::path& workbench_path, std::string_view source_id,
                          const std::string& copy_id) {
  auto lock = lock_store_of(workbench_path);
  if (!lock) return fail(std::move(lock).error());
  auto state = load_workbench(workbench_path);
  if (!state) return fail(std::move(state).error());
  auto meta = state->connection_meta.find(std::string(source_id));
  if (meta == state->connection_meta.end()) return {};
  ConnectionMeta copied_meta = meta->second;
  state->connection_meta.insert_or_assign(copy_id, std::move(copied_meta));
  return write_workbench(workbench_path, std::move(state).value());
}

// Rewrites connections.json without the id, also when no profile has it.
AppResult<void> remove_profile(const std::filesystem::path& connections_path, std::string_view id) {
  auto lock = lock_store_of(connections_path);
  if (!lock) return fail(std::move(lock).error());
  auto profiles = load_profiles(connections_path);
  if (!profiles) return fail(std::move(profiles).error());
  Database database;
  database.schema_version = kConnectionsSchemaVersion;
  for (ConnectionProfile& profile : *profiles) {
    if (profile.id != id) database.connections.push_back(std::move(profile));
  }
  return write_database(connections_path, database);
}

// workbench.json is written only when it held metadata for the id.
AppResult<void> remove_meta(const std::filesystem::path& workbench_path, std::string_view id) {
  auto lock = lock_store_of(workbench_path);
  if (!lock) return fail(std::move(lock).error());
  auto state = load_workbench(workbench_path);
  if (!state) return fail(std::move(state).error());
  if (state->connection_meta.erase(std::string(id)) == 0) return {};
  return write_workbench(workbench_path, std::move(state).value());
}

}  // namespace

AppResult<ConnectionProfile> find_profile(const std::filesystem::path& connections_path,
                                          std::string_view id) {
  auto profiles = load_profiles(connections_path);
  if (!profiles) return fail(std::move(profiles).error());
  for (ConnectionProfile& profile : *profiles) {
    if (profile.id == id) return std::move(profile);
  }
  return fail(AppError::validation(std::string(kProfileMissingText)));
}

ConnectionProfile clone_profile(const ConnectionProfile& profile) { return profile; }

AppResult<void> upsert_profile(const std::filesystem::path& connections_path,
                               ConnectionProfile profile) {
  auto lock = lock_store_of(connections_path);
  if (!lock) return fail(std::move(lock).error());
  return upsert_profile(*lock, connections_path, std::move(profile));
}

AppResult<void> upsert_profile(const StoreLock&, const std::filesystem::path& connections_path,
                               ConnectionProfile profile) {
  auto profiles = load_profiles(connections_path);
  if (!profiles) return fail(std::move(profiles).error());
  Database database;
  database.schema_version = kConnectionsSchemaVersion;
  database.connections.reserve(profiles->size() + 1);
  for (ConnectionProfile& existing : *profiles) {
    if (existing.id != profile.id) database.connections.push_back(std::move(existing));
  }
  database.connections.push_back(std::move(profile));
  return write_database(connections_path, database);
}

AppResult<std::vector<ConnectionProfile>> list_connections(
    const std::filesystem::path& connections_path) {
  return load_profiles(connections_path);
}

AppResult<ConnectionProfile> save_connection(const std::filesystem::path& connections_path,
                                             ConnectionDraft draft,
                                             std::optional<std::string> password) {
  password = given_password(std::move(password));
  auto profile = new_profile(std::move(draft));
  if (!profile) return profile;

  if (profile->auth == AuthMethod::Password && !password) {
    return fail(AppError::validation(std::string(kPasswordMissingText)));
  }
  if (password) {
    if (auto stored = store_secret(profile->id, *password); !stored) {
      return fail(std::move(stored).error());
    }
  }

  if (auto saved = upsert_profile(connections_path, clone_profile(*profile)); !saved) {
    // No profile carries this id, so nothing could ever use or remove the secret.
    if (password) (void)delete_secret(profile->id);
    return fail(std::move(saved).error());
  }
  return profile;
}

AppResult<ConnectionProfile> update_connection(const std::filesystem::path& connections_path,
                                               std::string_view id, ConnectionDraft draft,
                                               std::optional<std::string> password) {
  password = given_password(std::move(password));
  auto old_profile = find_profile(connections_path, id);
  if (!old_profile) return old_profile;
  auto updated = build_profile(old_profile->id, std::move(draft));
  if (!updated) return updated;

  const SecretAction action = secret_action(*old_profile, *updated, password.has_value());
  std::optional<SecretSnapshot> before;
  if (action != SecretAction::Keep) before = take_secret_snapshot(updated->id);

  if (auto changed = apply_secret_action(updated->id, action, password); !changed) {
    // A deletion just before the failed store would otherwise stay made.
    if (before) restore_secret_snapshot(*before);
    return fail(std::move(changed).error());
  }
  if (auto saved = upsert_profile(connections_path, clone_profile(*updated)); !saved) {
    // The file still holds the old profile; give it back its old secret.
    if (before) restore_secret_snapshot(*before);
    return fail(std::move(saved).error());
  }
  return updated;
}

AppResult<ConnectionProfile> duplicate_connection(const std::filesystem::path& connections_path,
                                                  const std::filesystem::path& workbench_path,
                                                  std::string_view id) {
  auto source = find_profile(connections_path, id);
  if (!source) return source;

  ConnectionProfile copy = clone_profile(*source);
  copy.id = platform::new_uuid_v4();
  copy.name += kCopySuffix;
  copy.updated_at = platform::unix_seconds_now();

  auto copied_secret = copy_secret(source->id, copy.id);
  if (!copied_secret) return fail(std::move(copied_secret).error());

  if (auto saved = upsert_profile(connections_path, clone_profile(copy)); !saved) {
    // Same as a failed save: a secret under an id that no profile has.
    if (*copied_secret) (void)delete_secret(copy.id);
    return fail(std::move(saved).error());
  }

  if (auto copied = copy_meta(workbench_path, source->id, copy.id); !copied) {
    return fail(std::move(copied).error());
  }
  return copy;
}

AppResult<void> delete_connection(const std::filesystem::path& connections_path,
                                  const std::filesystem::path& workbench_path,
                                  std::string_view id) {
  if (auto removed = remove_profile(connections_path, id); !removed) return removed;
  if (auto removed = remove_meta(workbench_path, id); !removed) return removed;
  return delete_secret(id);
}

json::Json profiles_to_json(const std::vector<ConnectionProfile>& profiles) {
  json::Json out = json::Json::array();
  for (const ConnectionProfile& profile : profiles) out.push_back(profile_to_json(profile));
  return out;
}

}  // namespace velkanter::store
