#include "transfers/transfer_worker.hpp"

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/sftp_session.hpp"
#include "sessions/ssh_session.hpp"
#include "transfers/transfer_endpoints.hpp"

namespace velkanter::transfers {

namespace {

// Empties the session's SFTP slot when it still holds the client this run
// used: a later run may already have put a new one there, which others use.
asio::awaitable<void> drop_broken_client(sessions::SessionRegistry& sessions, const std::string& session_id,
                                         const std::shared_ptr<sftp::SftpClient>& client) {
  auto session = sessions.get(session_id);
  if (!session) co_return;
  auto slot = co_await (*session)->sftp.lock();
  if (*slot == client) slot->reset();
}

// How many bodies the session's server lets run at once; a session that
// cannot give its client lets the body meet that failure at once.
asio::awaitable<unsigned> bodies_allowed_for(sessions::SessionRegistry& sessions, const std::string& session_id) {
  auto client = co_await sessions::sftp_for_session(sessions, session_id);
  co_return client ? bodies_allowed((*client)->limits()) : kMaxBodiesPerSession;
}

// A run cancelled or paused while it waited in line ends without a body.
// The flags are read under the task lock, so that a resume that takes the
// pause back meanwhile is not lost (resume_transfer).
bool stopped_while_queued(const TransferContext& context, TransferTask& task) {
  const bool stopped = task.with_item([&](TransferItem& item) {
    const bool cancelled = task.cancelled.load();
    if (!cancelled && !task.paused.load()) return false;
    item.status = cancelled ? TransferStatus::Cancelled : TransferStatus::Paused;
    return true;
  });
  if (stopped) emit_transfer_event(*context.handle, task);
  return stopped;
}

asio::awaitable<void> remove_partial(TransferContext context, TransferItem item) {
  const bool upload = item.direction == TransferDirection::Upload;
  std::string partial = (upload ? item.remote_path : item.local_path) + std::string(kPartialSuffix);
  PartialClaim claim(*context.manager, item.direction, item.session_id, partial);
  if (!claim.held()) co_return;
  // Each end is named before its co_await: g++ 12 destroys a temporary
  // inside one at the wrong time.
  if (!upload) {
    auto disk = local_endpoint(*context.runtime);
    co_await disk->remove(partial);
    co_return;
  }
  auto client = co_await sessions::sftp_for_session(*context.sessions, item.session_id);
  if (!client) co_return;
  TransferRunNotes unused;
  auto server = remote_endpoint(**client, unused);
  co_await server->remove(partial);
}

// A run of a transfer that cannot be carried out fails at once, unless it
// was stopped before.
void refuse_run(const TransferContext& context, TransferTask& task, const AppError& refusal) {
  if (stopped_while_queued(context, task)) return;
  task.with_item([&](TransferItem& item) {
    item.status = TransferStatus::Failed;
    item.error = display_app_error(refusal);
  });
  emit_transfer_event(*context.handle, task);
}

}  // namespace

asio::awaitable<void> run_transfer(TransferContext context, std::shared_ptr<TransferTask> task,
                                   TransferGate::Ticket ticket) {
  if (const auto& refusal = task->refusal()) {
    refuse_run(context, *task, *refusal);
    co_return;
  }
  const std::string session_id = task->snapshot().session_id;
  const unsigned allowed = co_await bodies_allowed_for(*context.sessions, session_id);
  TransferGate::Permit permit = co_await ticket.admit(allowed);
  if (stopped_while_queued(context, *task)) co_return;
  task->with_item([](TransferItem& item) {
    item.status = TransferStatus::Running;
    item.error.reset();
  });
  emit_transfer_event(*context.handle, *task);
  const TransferItem snapshot = task->snapshot();
  TransferRunNotes notes;
  notes.permit = std::move(permit);
  BodyOutcome outcome = co_await file_transfer(context, task, notes);
  if (!outcome && outcome.error().kind() == ErrorKind::Sftp && notes.channel_failed && notes.client) {
    co_await drop_broken_client(*context.sessions, snapshot.session_id, notes.client);
  }
  notes.client.reset();
  task->with_item([&](TransferItem& item) {
    item.speed_bps = 0;
    item.eta_seconds.reset();
    if (outcome) {
      item.status = *outcome;
    } else if (task->cancelled.load()) {
      item.status = TransferStatus::Cancelled;
    } else if (task->paused.load()) {
      item.status = TransferStatus::Paused;
    } else {
      item.status = TransferStatus::Failed;
      item.error = display_app_error(outcome.error());
    }
  });
  // Only once this run no longer shows as running may the next one start,
  // unless its body gave its place up earlier.
  notes.permit.release();
  emit_transfer_event(*context.handle, *task);
}

void start_transfer_worker(const TransferContext& context, std::shared_ptr<TransferTask> task) {
  // The place in line is taken here, on the starting thread, so that runs
  // keep the order in which they were started.
  TransferGate::Ticket ticket =
      context.manager->gate_for(task->snapshot().session_id)->reserve(context.runtime->executor());
  auto end_failed = [context, task](std::string text) {
    task->with_item([&](TransferItem& item) {
      item.speed_bps = 0;
      item.eta_seconds.reset();
      item.status = TransferStatus::Failed;
      item.error = "传输任务异常结束：" + text;
    });
    emit_transfer_event(*context.handle, *task);
  };
  spawn_task(context.runtime->executor(), "传输", run_transfer(context, task, std::move(ticket)),
             std::move(end_failed));
}

void start_partial_removal(const TransferContext& context, TransferItem item) {
  // Nobody waits for the removal: a partial left behind is the user's to see.
  spawn_task(context.runtime->executor(), "删除未完成的文件", remove_partial(context, std::move(item)));
}

}  // namespace velkanter::transfers
