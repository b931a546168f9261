/*
 * Answers, before anything is queued, which pairs would run into data already there. The pairs are
 * inspected one after another over a single SFTP client, each by the function for its direction,
 * which compares local stat results with the server's attributes. An inspection has three
 * outcomes: an error, which ends the whole call; an empty answer, which is skipped; or a conflict,
 * which is appended to the result. Local stats run through run_blocking, so the coroutine never
 * waits on the disk itself.
 */
#include "transfers/transfer_conflicts.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/runtime.hpp"
#include "sessions/sftp_session.hpp"

namespace velkanter::transfers {

namespace {

// Follows links. Any failure of stat gives none, not only absence, so a caller that needs the
// reason must call stat itself, as inspect_upload does for its source.
std::optional<struct stat> local_status(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// Whole seconds of the last write, none before 1970.
std::optional<std::int64_t> modified_seconds(const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

std::optional<std::int64_t> remote_modified(const sftp::Attributes& attributes) {
  if (!attributes.mtime) return std::nullopt;
  return static_cast<std::int64_t>(*attributes.mtime);
}

// The local side of a download: the target as it stands and the length of
// its partial file (0 when that cannot be read).
struct LocalTargetState {
  std::optional<struct stat> target;
  std::uint64_t part_bytes = 0;
};

LocalTargetState read_local_target(const std::string& target) {
  LocalTargetState state;
  state.target = local_status(target);
  if (auto partial = local_status(target + std::string(kPartialSuffix))) {
    state.part_bytes = static_cast<std::uint64_t>(partial->st_size);
  }
  return state;
}

// Fills only the names; sizes and times are the caller's to add. The file name comes from the
// local path in both directions, and is "file" when that path yields no last component.
TransferConflict conflict_of(const PlannedTransfer& pair) {
  TransferConflict conflict;
  conflict.local_path = pair.first;
  conflict.remote_path = pair.second;
  conflict.file_name = last_local_component(pair.first).value_or("file");
  return conflict;
}

// The local source is examined first, so a missing source or a directory is settled before any
// request goes to the server.
asio::awaitable<AppResult<std::optional<TransferConflict>>> inspect_upload(sftp::SftpClient& client,
                                                                          const PlannedTransfer& pair) {
  using Answer = std::optional<TransferConflict>;
  // Named before it goes to run_blocking: g++ 12 destroys a temporary
  // inside a co_await at the wrong time.
  auto examine = [path = pair.first]() -> AppResult<struct stat> {
    struct stat status {};
    // errno belongs to the thread that made the call, so it is turned into text here, inside the
    // blocking step, and not after the co_await.
    if (::stat(path.c_str(), &status) != 0) return fail(AppError::io(std::strerror(errno)));
    return status;
  };
  const auto source = co_await run_blocking(std::move(examine));
  if (!source) co_return fail(source.error());
  if (S_ISDIR(source->st_mode)) co_return Answer{};
  auto target = co_await remote_metadata(client, pair.second);
  if (!target) co_return fail(std::move(target).error());
  auto partial = co_await remote_metadata(client, pair.second + std::string(kPartialSuffix));
  if (!partial) co_return fail(std::move(partial).error());
  // An absent partial file, an empty one and one whose size the server leaves out all count as 0.
  // With no target, a partial of 0 bytes is no conflict, while one of 4096 gives a conflict with
  // target_size 0 and part_bytes 4096.
  const std::uint64_t part_bytes = *partial ? (*partial)->size.value_or(0) : 0;
  if (!*target && part_bytes == 0) co_return Answer{};
  TransferConflict conflict = conflict_of(pair);
  conflict.source_size = static_cast<std::uint64_t>(source->st_size);
  conflict.source_modified_at = modified_seconds(*source);
  if (*target) {
    // A size the server does not give becomes 0, as for an empty file, so target_size 0 alone does
    // not tell that the target is absent.
    conflict.target_size = (*target)->size.value_or(0);
    conflict.target_modified_at = remote_modified(**target);
  }
  conflict.part_bytes = part_bytes;
  co_return conflict;
}

asio::awaitable<AppResult<std::optional<TransferConflict>>> inspect_download(sftp::SftpClient& client,
                                                                            const PlannedTransfer& pair) {
  using Answer = std::optional<TransferConflict>;
  // A source that is missing is a failure here, not an absence.
  auto source = co_await client.stat(pair.second);
  if (!source) co_return fail(sftp::sftp_error_to_app_error(source.error()));
  if (source->is_directory()) co_return Answer{};
  // Target and partial file are read in one blocking step, which saves a second trip to another
  // thread.
  auto examine = [path = pair.first] { return read_local_target(path); };
  const LocalTargetState local = co_await run_blocking(std::move(examine));
  if (!local.target && local.part_bytes == 0) co_return Answer{};
  TransferConflict conflict = conflict_of(pair);
  conflict.source_size = source->size.value_or(0);
  conflict.source_modified_at = remote_modified(*source);
  if (local.target) {
    conflict.target_size = static_cast<std::uint64_t>(local.target->st_size);
    conflict.target_modified_at = modified_seconds(*local.target);
  }
  conflict.part_bytes = local.part_bytes;
  co_return conflict;
}

}  // namespace

json::Json transfer_conflict_to_json(const TransferConflict& conflict) {
  json::Json out = json::Json::object();
  out["local_path"] = conflict.local_path;
  out["remote_path"] = conflict.remote_path;
  out["file_name"] = conflict.file_name;
  out["source_size"] = conflict.source_size;
  out["target_size"] = conflict.target_size;
  out["source_modified_at"] = json_or_null(conflict.source_modified_at);
  out["target_modified_at"] = json_or_null(conflict.target_modified_at);
  out["part_bytes"] = conflict.part_bytes;
  return out;
}

asio::awaitable<AppResult<std::optional<sftp::Attributes>>> remote_metadata(sftp::SftpClient& client,
                                                                                     std::string path) {
  auto attributes = co_await client.stat(std::move(path));
  if (attributes) co_return std::optional<sftp::Attributes>(std::move(*attributes));
  // Only this answer means absence. Others, such as a denied permission, are returned as errors,
  // so they are not mistaken for a free target.
  if (attributes.error().is_no_such_file()) co_return std::optional<sftp::Attributes>{};
  co_return fail(sftp::sftp_error_to_app_error(attributes.error()));
}

asio::awaitable<AppResult<std::vector<TransferConflict>>> inspect_transfer_conflicts(
    sessions::SessionRegistry& sessions, std::string session_id, TransferDirection direction,
    std::vector<PlannedTransfer> pairs) {
  auto client = co_await sessions::sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  std::vector<TransferConflict> found;
  for (const PlannedTransfer& pair : pairs) {
    // Checked just before the pair is inspected: a bad path in third place is reported after the
    // first two were looked at, and their conflicts are dropped with the call.
    if (auto valid = sessions::validate_remote_path(pair.second); !valid) co_return fail(std::move(valid).error());
    // Starts as a success without a conflict only because the result must exist before one of the
    // branches assigns it.
    AppResult<std::optional<TransferConflict>> inspected = std::optional<TransferConflict>{};
    // Not a conditional expression: g++ 12 mishandles co_await inside one.
    if (direction == TransferDirection::Upload) {
      inspected = co_await inspect_upload(**client, pair);
    } else {
      inspected = co_await inspect_download(**client, pair);
    }
    if (!inspected) co_return fail(std::move(inspected).error());
    if (*inspected) found.push_back(std::move(**inspected));
  }
  co_return found;
}

}  // namespace velkanter::transfers
