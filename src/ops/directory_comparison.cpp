#include "ops/directory_comparison.hpp"

#include <algorithm>
#include <map>

#include "platform/unicode.hpp"
#include "store/record_fields.hpp"

namespace velkanter::ops {

using platform::LocalEntry;
using sessions::RemoteEntry;

namespace {

// Both sides of one name; the pointers stay valid while the listings live.
struct Pair {
  const LocalEntry* local = nullptr;
  const RemoteEntry* remote = nullptr;
};

// later - earlier without overflow, whatever the two times are.
std::uint64_t apart(std::int64_t later, std::int64_t earlier) {
  return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
}

CompareStatus by_time(std::optional<std::int64_t> local, std::optional<std::int64_t> remote) {
  if (!local || !remote) return CompareStatus::SizeDiff;
  if (*local > *remote && apart(*local, *remote) > kTimeMarginSeconds) return CompareStatus::NewerLocal;
  if (*remote > *local && apart(*remote, *local) > kTimeMarginSeconds) return CompareStatus::NewerRemote;
  return CompareStatus::SizeDiff;
}

CompareEntry row_of(const std::string& name, const Pair& pair) {
  CompareEntry row;
  row.name = name;
  row.is_dir = (pair.local && pair.local->is_dir) || (pair.remote && pair.remote->is_dir);
  if (pair.local) {
    row.local_path = pair.local->path;
    row.local_size = pair.local->size;
    row.local_modified_at = pair.local->modified_at;
  }
  if (pair.remote) {
    row.remote_path = pair.remote->path;
    row.remote_size = pair.remote->size;
    row.remote_modified_at = pair.remote->modified_at;
  }
  row.status = compare_status(pair.local, pair.remote);
  return row;
}

}  // namespace

CompareStatus compare_status(const LocalEntry* local, const RemoteEntry* remote) {
  if (!remote) return CompareStatus::OnlyLocal;
  if (!local) return CompareStatus::OnlyRemote;
  if (local->is_dir && remote->is_dir) return CompareStatus::Same;
  if (local->is_dir || remote->is_dir) return CompareStatus::SizeDiff;
  if (local->size == remote->size) return CompareStatus::Same;
  return by_time(local->modified_at, remote->modified_at);
}

std::vector<CompareEntry> compare_listings(const std::vector<LocalEntry>& local,
                                           const std::vector<RemoteEntry>& remote) {
  std::map<std::string, Pair> by_name;
  for (const LocalEntry& entry : local) by_name[entry.name].local = &entry;
  for (const RemoteEntry& entry : remote) {
    if (entry.name == "." || entry.name == "..") continue;
    by_name[entry.name].remote = &entry;
  }
  struct Keyed {
    std::string key;
    CompareEntry row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(by_name.size());
  for (const auto& [name, pair] : by_name) keyed.push_back(Keyed{platform::to_lower_full(name), row_of(name, pair)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.row.is_dir != b.row.is_dir) return a.row.is_dir;
    return platform::bytes_before(a.key, b.key);
  });
  std::vector<CompareEntry> rows;
  rows.reserve(keyed.size());
  for (Keyed& item : keyed) rows.push_back(std::move(item.row));
  return rows;
}

json::Json compare_entries_to_json(const std::vector<CompareEntry>& entries) {
  json::Json out = json::Json::array();
  for (const CompareEntry& entry : entries) {
    json::Json row = json::Json::object();
    row["name"] = entry.name;
    row["is_dir"] = entry.is_dir;
    row["local_path"] = store::record::optional_json(entry.local_path);
    row["remote_path"] = store::record::optional_json(entry.remote_path);
    row["local_size"] = store::record::optional_json(entry.local_size);
    row["remote_size"] = store::record::optional_json(entry.remote_size);
    row["local_modified_at"] = store::record::optional_json(entry.local_modified_at);
    row["remote_modified_at"] = store::record::optional_json(entry.remote_modified_at);
    row["status"] = kCompareStatusNames[static_cast<std::size_t>(entry.status)];
    out.push_back(std::move(row));
  }
  return out;
}

asio::awaitable<AppResult<std::vector<CompareEntry>>> compare_local_remote(const sessions::SessionRegistry& sessions,
                                                                           std::string session_id,
                                                                           std::string local_dir,
                                                                           std::string remote_dir) {
  auto local = platform::list_local_directory(local_dir);
  if (!local) co_return fail(std::move(local).error());
  auto remote = co_await sessions::read_remote_directory(sessions, std::move(session_id), std::move(remote_dir));
  if (!remote) co_return fail(std::move(remote).error());
  co_return compare_listings(local->entries, *remote);
}

}  // namespace velkanter::ops
