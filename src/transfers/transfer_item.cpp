/*
 * Turns a transfer's state into text, JSON and events, and works out its file name, speed and
 * remaining time. Progress goes through two separate calls: update_transfer_progress stores new
 * figures in the task, and emit_transfer_event sends a snapshot of the whole item. Neither limits
 * its own rate; progress_due answers that from the times it is given.
 */
#include "transfers/transfer_item.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/app_handle.hpp"

namespace velkanter::transfers {

std::string_view transfer_status_text(TransferStatus status) {
  switch (status) {
    case TransferStatus::Queued: return "queued";
    case TransferStatus::Running: return "running";
    case TransferStatus::Paused: return "paused";
    case TransferStatus::Completed: return "completed";
    case TransferStatus::Failed: return "failed";
    case TransferStatus::Cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumerators.
  return "queued";
}

std::string_view transfer_direction_text(TransferDirection direction) {
  // The enumerator is used as an index, so the table must list its names in the enum's order.
  return kTransferDirectionNames[static_cast<std::size_t>(direction)];
}

std::string_view conflict_policy_text(ConflictPolicy policy) {
  return kConflictPolicyNames[static_cast<std::size_t>(policy)];
}

// Names the unfinished states, so a status added later counts as finished until it is listed here.
bool is_finished(TransferStatus status) {
  return status != TransferStatus::Queued && status != TransferStatus::Running &&
         status != TransferStatus::Paused;
}

// Splits at both kinds of slash on every platform: "C:\dl\a.txt" gives "a.txt". Paths that end in
// no name, such as "", "/", "a/.." or "C:", give nothing.
std::optional<std::string> last_local_component(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    // The extra step at path.size() closes the last piece, which no separator follows.
    if (at == path.size() || path[at] == '/' || path[at] == '\\') {
      std::string_view piece = path.substr(start, at - start);
      if (!piece.empty() && piece != ".") pieces.push_back(piece);
      start = at + 1;
    }
  }
  if (pieces.empty()) return std::nullopt;
  std::string_view last = pieces.back();
  if (last == "..") return std::nullopt;
  const bool drive = last.size() == 2 && last[1] == ':' && pieces.size() == 1;
  if (drive) return std::nullopt;
  return std::string(last);
}

std::string transfer_file_name(std::string_view local_path, std::string_view remote_path) {
  // The local name wins; the remote path is used when the local one has no usable last part.
  if (auto local = last_local_component(local_path)) return *local;
  const std::size_t slash = remote_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(remote_path);
  return std::string(remote_path.substr(slash + 1));
}

json::Json transfer_item_to_json(const TransferItem& item) {
  json::Json out = json::Json::object();
  out["id"] = item.id;
  out["session_id"] = item.session_id;
  out["direction"] = transfer_direction_text(item.direction);
  out["local_path"] = item.local_path;
  out["remote_path"] = item.remote_path;
  out["file_name"] = item.file_name;
  out["total_bytes"] = item.total_bytes;
  out["transferred_bytes"] = item.transferred_bytes;
  out["speed_bps"] = item.speed_bps;
  out["eta_seconds"] = json_or_null(item.eta_seconds);
  out["status"] = transfer_status_text(item.status);
  out["error"] = json_or_null(item.error);
  out["checksum_verified"] = json_or_null(item.checksum_verified);
  out["checksum_detail"] = json_or_null(item.checksum_detail);
  out["conflict_policy"] = conflict_policy_text(item.conflict_policy);
  return out;
}

// Counts just the bytes moved in this run: 3,000,000 of 10,000,000 after starting at 1,000,000 and
// running 2 s gives 1,000,000 per second and 7 s to go.
Progress compute_progress(std::uint64_t transferred, std::uint64_t total, std::uint64_t start_offset,
                          TransferClock::duration elapsed) {
  const double seconds =
      elapsed.count() < 0 ? 0.0 : std::chrono::duration<double>(elapsed).count();
  // The floor of 50 ms avoids a division by zero and absurd speeds right after the start.
  const double divisor = std::max(seconds, 0.05);
  const std::uint64_t gained = transferred > start_offset ? transferred - start_offset : 0;
  const double rate = static_cast<double>(gained) / divisor;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Converting a double too large for the integer type is undefined, so the rate is capped first.
  const std::uint64_t speed = rate >= static_cast<double>(kMax) ? kMax : static_cast<std::uint64_t>(rate);
  Progress out{speed, std::nullopt};
  // Below 1 byte per second no estimate is given, which also keeps the divisor from being 0.
  if (speed >= 1) out.eta_seconds = (transferred > total ? 0 : total - transferred) / speed;
  return out;
}

bool progress_due(TransferClock::time_point last, TransferClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() >= 120;
}

void update_transfer_progress(TransferTask& task, std::uint64_t transferred, std::uint64_t total,
                              std::uint64_t start_offset, TransferClock::time_point started) {
  const Progress progress = compute_progress(transferred, total, start_offset, TransferClock::now() - started);
  task.with_item([&](TransferItem& item) {
    item.transferred_bytes = transferred;
    item.speed_bps = progress.speed_bps;
    item.eta_seconds = progress.eta_seconds;
  });
}

void emit_transfer_event(AppHandle& handle, const TransferTask& task) {
  handle.emit("transfer-event", transfer_item_to_json(task.snapshot()));
}

}  // namespace velkanter::transfers
