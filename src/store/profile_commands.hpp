#pragma once
// The bodies of the page's commands on saved connections. Each keeps three
// stores in step, one after the other: the profile file, the profile's secret
// in the keyring and its metadata in workbench.json.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "store/connections.hpp"
#include "core/json.hpp"
#include "store/store_lock.hpp"

namespace velkanter::store {

// The first profile of the sorted list with exactly this id, or Validation
// "连接配置不存在".
AppResult<ConnectionProfile> find_profile(const std::filesystem::path& connections_path,
                                          std::string_view id);

// An independent copy of every field.
ConnectionProfile clone_profile(const ConnectionProfile& profile);

// Drops every profile with the same id, appends this one and saves the file,
// under the store lock.
AppResult<void> upsert_profile(const std::filesystem::path& connections_path,
                               ConnectionProfile profile);
// The same under the store lock that the caller already holds.
AppResult<void> upsert_profile(const StoreLock& held, const std::filesystem::path& connections_path,
                               ConnectionProfile profile);

// The profiles in display order.
AppResult<std::vector<ConnectionProfile>> list_connections(
    const std::filesystem::path& connections_path);

// `password` is the login password or the key's passphrase; none and the
// empty text both mean that none was given.
AppResult<ConnectionProfile> save_connection(const std::filesystem::path& connections_path,
                                             ConnectionDraft draft,
                                             std::optional<std::string> password);

AppResult<ConnectionProfile> update_connection(const std::filesystem::path& connections_path,
                                               std::string_view id, ConnectionDraft draft,
                                               std::optional<std::string> password);

// The copy, named after the source with " (副本)", under a new id, with the
// source's secret and metadata.
AppResult<ConnectionProfile> duplicate_connection(const std::filesystem::path& connections_path,
                                                  const std::filesystem::path& workbench_path,
                                                  std::string_view id);

// Removes the profile, then its metadata, then its secret. An unknown id is
// no error.
AppResult<void> delete_connection(const std::filesystem::path& connections_path,
                                  const std::filesystem::path& workbench_path,
                                  std::string_view id);

// The answer of list_connections: an array of profile objects.
json::Json profiles_to_json(const std::vector<ConnectionProfile>& profiles);

}  // namespace velkanter::store
