#pragma once
// A transfer as the page sees it (TransferItem), and the shared object around
// it (TransferTask) that the manager, the worker, its body and the queue
// commands hold at once. The item is reached only under the task's lock; the
// pause and cancel requests are flags beside it, read before every chunk.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace velkanter::transfers {

enum class TransferDirection { Upload, Download };
enum class TransferStatus { Queued, Running, Paused, Completed, Failed, Cancelled };
enum class ConflictPolicy { Ask, Overwrite, Skip, Rename, Resume };

// What a target's data is written into until it is complete: the target
// path with this appended.
inline constexpr std::string_view kPartialSuffix = ".qvx.part";

// The names the page sends and receives, in declaration order.
inline constexpr std::array<std::string_view, 2> kTransferDirectionNames{"upload", "download"};
inline constexpr std::array<std::string_view, 5> kConflictPolicyNames{"ask", "overwrite", "skip", "rename",
                                                                      "resume"};

// "queued", "running", "paused", "completed", "failed", "cancelled".
std::string_view transfer_status_text(TransferStatus status);
std::string_view transfer_direction_text(TransferDirection direction);
std::string_view conflict_policy_text(ConflictPolicy policy);

// Queued, running and paused transfers are not finished.
bool is_finished(TransferStatus status);

struct TransferItem {
  std::string id;
  std::string session_id;
  TransferDirection direction = TransferDirection::Upload;
  std::string local_path;
  std::string remote_path;
  std::string file_name;
  std::uint64_t total_bytes = 0;
  std::uint64_t transferred_bytes = 0;
  std::uint64_t speed_bps = 0;
  std::optional<std::uint64_t> eta_seconds;
  TransferStatus status = TransferStatus::Queued;
  std::optional<std::string> error;
  std::optional<bool> checksum_verified;
  std::optional<std::string> checksum_detail;
  ConflictPolicy conflict_policy = ConflictPolicy::Ask;

  bool operator==(const TransferItem&) const = default;
};

// An absent value as JSON null.
template <class T>
json::Json json_or_null(const std::optional<T>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

// The fifteen keys in the order above, absent values as null.
json::Json transfer_item_to_json(const TransferItem& item);

// The last component of a local path under both separators, without "."
// pieces; none when the path is empty, a drive, a root or ends in "..".
std::optional<std::string> last_local_component(std::string_view path);

// The name shown for a transfer: the last component of the local path (both
// separators count, "." components and trailing separators are ignored),
// else what follows the last "/" of the remote path.
std::string transfer_file_name(std::string_view local_path, std::string_view remote_path);

using TransferClock = std::chrono::steady_clock;

struct Progress {
  std::uint64_t speed_bps = 0;
  std::optional<std::uint64_t> eta_seconds;
};

// The average speed of a run since its data phase started and the time left
// at that speed; elapsed times under 50 ms count as 50 ms.
Progress compute_progress(std::uint64_t transferred, std::uint64_t total, std::uint64_t start_offset,
                          TransferClock::duration elapsed);

// Whether a chunk loop publishes progress now: 120 whole milliseconds or more
// since the last publication.
bool progress_due(TransferClock::time_point last, TransferClock::time_point now);

class TransferTask {
 public:
  TransferTask(TransferItem item, bool verify_checksum, std::optional<AppError> refusal = std::nullopt)
      : item_(std::move(item)), verify_checksum_(verify_checksum), refusal_(std::move(refusal)) {}

  // A copy of the record, taken under the lock.
  TransferItem snapshot() const {
    std::lock_guard lock(mutex_);
    return item_;
  }
  // Runs `change` on the record under the lock; never across a wait.
  template <class Change>
  decltype(auto) with_item(Change&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<Change>(change)(item_);
  }

  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
  bool verify_checksum() const { return verify_checksum_; }
  // Why no run of this transfer can be carried out, fixed at creation.
  const std::optional<AppError>& refusal() const { return refusal_; }

 private:
  mutable std::mutex mutex_;  // "传输任务锁"
  TransferItem item_;
  const bool verify_checksum_;
  const std::optional<AppError> refusal_;
};

// Computes outside the lock, then stores transferred, speed and time left.
void update_transfer_progress(TransferTask& task, std::uint64_t transferred, std::uint64_t total,
                              std::uint64_t start_offset, TransferClock::time_point started);

// "transfer-event" with the record as it is now.
void emit_transfer_event(AppHandle& handle, const TransferTask& task);

}  // namespace velkanter::transfers
