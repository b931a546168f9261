#pragma once
// The transfer queue: the tasks by id, and the ids in creation order. Where
// both locks are taken, the map's lock comes first, and both come before any
// task's lock. Every transfer gets its own worker the moment it is created
// or resumed; at most a few of one session's run their bodies at once, the
// others wait in line as queued.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "transfers/transfer_gate.hpp"
#include "transfers/transfer_item.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::transfers {

class RemoteDigestLine;
class TransferManager;

// What a worker needs beyond its task; everything here outlives the workers.
struct TransferContext {
  AppHandle* handle = nullptr;
  sessions::SessionRegistry* sessions = nullptr;
  AsyncRuntime* runtime = nullptr;
  TransferManager* manager = nullptr;
};

struct TransferRequest {
  std::string session_id;
  TransferDirection direction = TransferDirection::Upload;
  std::string local_path;
  std::string remote_path;
  ConflictPolicy policy = ConflictPolicy::Ask;
  bool verify_checksum = false;
};

// Called before every pass of a chunk loop with the number of chunks already
// copied by this run; lets a caller pause, cancel or hold a transfer at an
// exact chunk boundary. It runs on a thread of the runtime's pool while the
// run waits for it, so holding it holds that run alone.
using ChunkHook = std::function<void(TransferTask& task, std::uint64_t chunks_done)>;

class TransferManager {
 public:
  // Checks the remote path, records the transfer, announces it as queued and
  // starts its worker; answers the record as made.
  // A transfer that cannot be carried out at all gets its `refusal`: every
  // run of it fails with that, without a body.
  AppResult<TransferItem> create_transfer(const TransferContext& context, TransferRequest request,
                                          std::optional<AppError> refusal = std::nullopt);
  // Records a transfer as given, without starting its worker.
  void insert(TransferItem item);
  // "传输任务不存在" for an id the queue does not hold.
  AppResult<std::shared_ptr<TransferTask>> find_transfer(std::string_view id) const;

  // Newest first; ids without a record are skipped.
  std::vector<TransferItem> list_newest_first() const;

  // Drops every finished transfer and every listed id without a record;
  // answers the remaining transfers, newest first.
  std::vector<TransferItem> clear_finished_transfers();

  void set_chunk_hook(ChunkHook hook);
  ChunkHook chunk_hook() const;

  // Marks a partial file as written by one run; false when another run of
  // the same session already writes it.
  bool claim_partial(const std::string& key);
  void release_partial(const std::string& key);

  // The line of one session's runs, made on first use and kept.
  std::shared_ptr<TransferGate> gate_for(const std::string& session_id);
  // The line of one session's files that wait for the server's digests,
  // made on first use and kept.
  std::shared_ptr<RemoteDigestLine> digests_for(const std::string& session_id);

 private:
  std::vector<TransferItem> snapshot_newest_first_locked() const;

  mutable std::mutex tasks_mutex_;  // "传输列表锁"
  std::unordered_map<std::string, std::shared_ptr<TransferTask>> tasks_;
  mutable std::mutex order_mutex_;  // "传输顺序锁"
  std::vector<std::string> order_;
  mutable std::mutex hook_mutex_;
  ChunkHook chunk_hook_;
  std::mutex claims_mutex_;
  std::set<std::string> claimed_partials_;
  std::mutex gates_mutex_;
  std::unordered_map<std::string, std::shared_ptr<TransferGate>> gates_;
  std::mutex digests_mutex_;
  std::unordered_map<std::string, std::shared_ptr<RemoteDigestLine>> digests_;
};

// Holds a partial file for one run, or for the removal of one; another run
// of the same target is refused until this one ends.
class PartialClaim {
 public:
  PartialClaim(TransferManager& manager, TransferDirection direction, const std::string& session_id,
               const std::string& partial);
  PartialClaim(const PartialClaim&) = delete;
  PartialClaim& operator=(const PartialClaim&) = delete;
  ~PartialClaim() {
    if (manager_) manager_->release_partial(key_);
  }
  bool held() const { return manager_ != nullptr; }

 private:
  TransferManager* manager_;
  std::string key_;
};

// The queue commands that act on one transfer.
AppResult<TransferItem> pause_transfer(const TransferContext& context, std::string_view id);
// A queued transfer, still waiting for its turn, only loses a pause asked
// for meanwhile; a paused or failed one is queued again with a new worker.
AppResult<TransferItem> resume_transfer(const TransferContext& context, std::string_view id);
// A failed transfer stays failed, and the partial file its run left goes.
AppResult<TransferItem> cancel_transfer(const TransferContext& context, std::string_view id);

}  // namespace velkanter::transfers
