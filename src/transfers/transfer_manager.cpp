/*
 * Keeps the transfers in a map by id with a separate list of ids for their order, and carries out
 * the commands on them. Creating a transfer records it, announces it and then starts its worker.
 * Pause, resume and cancel find the shared task, change its flags or its record, send an event and
 * answer a copy. What a running body does about a request is left to the worker, which shares the
 * task and reads the flags.
 */
#include "transfers/transfer_manager.hpp"

#include "core/app_handle.hpp"
#include "platform/random.hpp"
#include "sessions/sftp_session.hpp"
#include "transfers/transfer_checksum.hpp"
#include "transfers/transfer_worker.hpp"

namespace velkanter::transfers {

// A bad remote path fails before anything is recorded, so it leaves no id, event or worker. A
// `refusal` is different: the transfer is still listed as queued, and its worker fails it.
AppResult<TransferItem> TransferManager::create_transfer(const TransferContext& context, TransferRequest request,
                                                        std::optional<AppError> refusal) {
  if (auto valid = sessions::validate_remote_path(request.remote_path); !valid) {
    return fail(std::move(valid).error());
  }
  TransferItem item;
  item.id = platform::new_uuid_v4();
  item.session_id = std::move(request.session_id);
  item.direction = request.direction;
  // Reads both paths, so it has to come before they are moved out of the request.
  item.file_name = transfer_file_name(request.local_path, request.remote_path);
  item.local_path = std::move(request.local_path);
  item.remote_path = std::move(request.remote_path);
  item.conflict_policy = request.policy;
  // The task gets a copy: `item` still supplies the id below and is answered as queued, even if
  // the worker has changed the task's record by then.
  auto task = std::make_shared<TransferTask>(item, request.verify_checksum, std::move(refusal));
  {
    std::lock_guard tasks_lock(tasks_mutex_);
    // The map is filled before the list. The other way round, clear_finished_transfers could run
    // in between, drop the id as one without a record, and leave the task in the map but never
    // listed.
    tasks_.insert_or_assign(item.id, task);
  }
  {
    std::lock_guard order_lock(order_mutex_);
    order_.push_back(item.id);
  }
  // Sent before the worker starts, so that the queued event precedes those of the run.
  emit_transfer_event(*context.handle, *task);
  start_transfer_worker(context, std::move(task));
  return item;
}

void TransferManager::insert(TransferItem item) {
  std::string id = item.id;
  auto task = std::make_shared<TransferTask>(std::move(item), false);
  {
    std::lock_guard tasks_lock(tasks_mutex_);
    tasks_.insert_or_assign(id, std::move(task));
  }
  std::lock_guard order_lock(order_mutex_);
  order_.push_back(std::move(id));
}

AppResult<std::shared_ptr<TransferTask>> TransferManager::find_transfer(std::string_view id) const {
  std::lock_guard tasks_lock(tasks_mutex_);
  const auto found = tasks_.find(std::string(id));
  if (found == tasks_.end()) return fail(AppError::validation("传输任务不存在"));
  // The shared pointer keeps the task usable after the lock is gone, even when
  // clear_finished_transfers drops it from the map meanwhile.
  return found->second;
}

std::vector<TransferItem> TransferManager::list_newest_first() const {
  std::lock_guard tasks_lock(tasks_mutex_);
  std::lock_guard order_lock(order_mutex_);
  return snapshot_newest_first_locked();
}

std::vector<TransferItem> TransferManager::clear_finished_transfers() {
  std::lock_guard tasks_lock(tasks_mutex_);
  std::lock_guard order_lock(order_mutex_);
  std::vector<std::string> kept;
  // Walks in creation order, so `kept` stays in that order. With a completed, b paused and c
  // running, b and c are kept and the answer is c, b.
  for (std::string& id : order_) {
    const auto found = tasks_.find(id);
    if (found != tasks_.end() && !is_finished(found->second->snapshot().status)) {
      kept.push_back(std::move(id));
    } else {
      tasks_.erase(id);
    }
  }
  order_ = std::move(kept);
  return snapshot_newest_first_locked();
}

// The caller holds both the map's and the list's lock; taking either again here would deadlock.
// Each task's own lock is taken in turn by snapshot().
std::vector<TransferItem> TransferManager::snapshot_newest_first_locked() const {
  std::vector<TransferItem> out;
  out.reserve(order_.size());
  for (auto id = order_.rbegin(); id != order_.rend(); ++id) {
    const auto found = tasks_.find(*id);
    if (found != tasks_.end()) out.push_back(found->second->snapshot());
  }
  return out;
}

void TransferManager::set_chunk_hook(ChunkHook hook) {
  std::lock_guard lock(hook_mutex_);
  chunk_hook_ = std::move(hook);
}

ChunkHook TransferManager::chunk_hook() const {
  std::lock_guard lock(hook_mutex_);
  // Answers a copy, so the hook is called without this lock and may block without holding up
  // set_chunk_hook.
  return chunk_hook_;
}

bool TransferManager::claim_partial(const std::string& key) {
  std::lock_guard lock(claims_mutex_);
  // Looks and marks in one step under the lock: of two runs with the same key only one gets true.
  return claimed_partials_.insert(key).second;
}

void TransferManager::release_partial(const std::string& key) {
  std::lock_guard lock(claims_mutex_);
  claimed_partials_.erase(key);
}

std::shared_ptr<TransferGate> TransferManager::gate_for(const std::string& session_id) {
  std::lock_guard lock(gates_mutex_);
  // The first request for a session creates an empty pointer here, which is then filled; later
  // requests share that gate.
  auto& gate = gates_[session_id];
  if (!gate) gate = std::make_shared<TransferGate>();
  return gate;
}

std::shared_ptr<RemoteDigestLine> TransferManager::digests_for(const std::string& session_id) {
  std::lock_guard lock(digests_mutex_);
  auto& line = digests_[session_id];
  if (!line) line = std::make_shared<RemoteDigestLine>();
  return line;
}

PartialClaim::PartialClaim(TransferManager& manager, TransferDirection direction, const std::string& session_id,
                           const std::string& partial)
    : manager_(&manager),
      // The local disk is one for every session: a local partial file is
      // claimed by its path alone.
      key_(direction == TransferDirection::Download ? "local:" + partial : session_id + "\nremote:" + partial) {
  // A refused claim forgets the manager, so its destructor does not release the key that the other
  // run still holds.
  if (!manager_->claim_partial(key_)) manager_ = nullptr;
}

// Only raises the flag. The status in the answer may still be queued or running; the worker writes
// "paused" when its run stops.
AppResult<TransferItem> pause_transfer(const TransferContext& context, std::string_view id) {
  auto task = context.manager->find_transfer(id);
  if (!task) return fail(std::move(task).error());
  (*task)->paused.store(true);
  TransferItem snapshot = (*task)->snapshot();
  emit_transfer_event(*context.handle, **task);
  return snapshot;
}

AppResult<TransferItem> resume_transfer(const TransferContext& context, std::string_view id) {
  auto task = context.manager->find_transfer(id);
  if (!task) return fail(std::move(task).error());
  TransferTask& held = **task;
  // Under the task lock, which the worker also holds when it looks at the
  // flags before its body: a pause asked for while the run still waits for
  // its turn is either taken back here or already made "paused" there.
  const bool restart = held.with_item([&](TransferItem& item) {
    if (item.status == TransferStatus::Queued) {
      // The worker started earlier is still waiting in line, so no second one may be started.
      held.paused.store(false);
      return false;
    }
    if (item.status != TransferStatus::Paused && item.status != TransferStatus::Failed) return false;
    held.paused.store(false);
    held.cancelled.store(false);
    // Set in the same locked step as the check, so a second resume at that moment finds the
    // transfer queued and starts no further worker. The flags are cleared first, or the new run
    // would stop before its body.
    item.status = TransferStatus::Queued;
    item.error.reset();
    item.conflict_policy = ConflictPolicy::Resume;
    return true;
  });
  if (restart) {
    // Outside with_item, because both calls take the task's lock again through snapshot().
    emit_transfer_event(*context.handle, held);
    start_transfer_worker(context, *task);
  }
  return held.snapshot();
}

AppResult<TransferItem> cancel_transfer(const TransferContext& context, std::string_view id) {
  auto task = context.manager->find_transfer(id);
  if (!task) return fail(std::move(task).error());
  (*task)->cancelled.store(true);
  // A queued or paused transfer has no body to notice the flag, so it is marked cancelled here. A
  // running one is left to its worker, and a completed one keeps its status.
  const bool failed = (*task)->with_item([](TransferItem& item) {
    if (item.status == TransferStatus::Queued || item.status == TransferStatus::Paused) {
      item.status = TransferStatus::Cancelled;
    }
    return item.status == TransferStatus::Failed;
  });
  TransferItem snapshot = (*task)->snapshot();
  emit_transfer_event(*context.handle, **task);
  if (failed) start_partial_removal(context, snapshot);
  return snapshot;
}

}  // namespace velkanter::transfers
