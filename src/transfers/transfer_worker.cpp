#include "transfers/transfer_worker.hpp"

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter {

namespace {

// Empties the session's SFTP slot when it still holds the client this run
// used: a later run may already have put a new one there, which others use.
asio::awaitable<void> drop_broken_client(SessionRegistry& sessions, const std::string& session_id,
                                         const std::shared_ptr<sessions::SftpClient>& client) {
  auto session = sessions.get(session_id);
  if (!session) co_return;
  auto slot = co_await (*session)->sftp.lock();
  if (*slot == client) slot->reset();
}

}  // namespace

asio::awaitable<void> run_transfer(TransferContext context, std::shared_ptr<TransferTask> task) {
  task->with_item([](TransferItem& item) {
    item.status = TransferStatus::Running;
    item.error.reset();
  });
  emit_transfer_event(*context.handle, *task);
  const TransferItem snapshot = task->snapshot();
  TransferRunNotes notes;
  // Not a conditional expression: g++ 12 mishandles co_await inside one.
  BodyOutcome outcome = fail(AppError::io("no body"));
  if (snapshot.direction == TransferDirection::Upload) {
    outcome = co_await upload_transfer(context, task, notes);
  } else {
    outcome = co_await download_transfer(context, task, notes);
  }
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
  emit_transfer_event(*context.handle, *task);
}

void start_transfer_worker(const TransferContext& context, std::shared_ptr<TransferTask> task) {
  context.runtime->spawn(run_transfer(context, std::move(task)), [](const std::string&) {});
}

}  // namespace velkanter
