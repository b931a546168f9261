#pragma once
// One local directory lined up with one remote directory, one level deep:
// for every name, which side has it and, where both do, whether the two
// entries look alike. Both listings are read anew on every call and nothing
// is changed on either side.

#include "core/asio.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "platform/local_files.hpp"
#include "sessions/remote_files.hpp"
#include "core/json.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

enum class CompareStatus { Same, NewerLocal, NewerRemote, SizeDiff, OnlyLocal, OnlyRemote };

// The texts the page reads, in declaration order.
inline constexpr std::array<std::string_view, 6> kCompareStatusNames{
    "same", "newer_local", "newer_remote", "size_diff", "only_local", "only_remote"};

struct CompareEntry {
  std::string name;
  bool is_dir = false;
  std::optional<std::string> local_path;
  std::optional<std::string> remote_path;
  std::optional<std::uint64_t> local_size;
  std::optional<std::uint64_t> remote_size;
  std::optional<std::int64_t> local_modified_at;
  std::optional<std::int64_t> remote_modified_at;
  CompareStatus status = CompareStatus::Same;
};

// Modification times closer than this (or exactly this far apart) decide
// nothing: file systems and copies round them differently.
inline constexpr std::uint64_t kTimeMarginSeconds = 2;

// The verdict for one name; at least one side is present.
CompareStatus compare_status(const platform::LocalEntry* local, const sessions::RemoteEntry* remote);

// One row per name of either side, names matched byte for byte (the later
// of two equal names in one listing counts), directories first, then by
// lower-cased name.
std::vector<CompareEntry> compare_listings(const std::vector<platform::LocalEntry>& local,
                                           const std::vector<sessions::RemoteEntry>& remote);

// Nine keys a row, absent values as null.
json::Json compare_entries_to_json(const std::vector<CompareEntry>& entries);

// The local directory is read first: when it cannot be listed, the server
// is not asked. Any failure answers the error alone.
asio::awaitable<AppResult<std::vector<CompareEntry>>> compare_local_remote(const sessions::SessionRegistry& sessions,
                                                                           std::string session_id,
                                                                           std::string local_dir,
                                                                           std::string remote_dir);

}  // namespace velkanter::ops
