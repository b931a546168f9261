// The one plan of a file transfer, run between a source and a target end
// (transfer_endpoints.hpp), whichever way the file goes. Data never goes
// straight into a target: it is written into "<target>.qvx.part" beside it,
// in 64 KiB chunks, and renamed onto the target once complete. Before every
// chunk the plan looks at the cancel flag, then the pause flag.

#include <optional>

#include "core/runtime.hpp"
#include "sessions/sftp_session.hpp"
#include "transfers/transfer_checksum.hpp"
#include "transfers/transfer_endpoints.hpp"
#include "transfers/transfer_worker.hpp"

namespace velkanter::transfers {

namespace {

AppError partial_in_use() { return AppError::validation("同一目标已有传输在进行"); }

// What one chunk loop needs to publish progress by the 120 ms rule.
struct RunClock {
  std::uint64_t start_offset = 0;
  TransferClock::time_point started = TransferClock::now();
  TransferClock::time_point last_report = started;

  void after_chunk(const TransferContext& context, TransferTask& task, std::uint64_t transferred,
                   std::uint64_t total) {
    const auto now = TransferClock::now();
    if (!progress_due(last_report, now)) return;
    update_transfer_progress(task, transferred, total, start_offset, started);
    emit_transfer_event(*context.handle, task);
    last_report = now;
  }
};

enum class Stop { None, Cancel, Pause };

Stop stop_requested(TransferTask& task) {
  if (task.cancelled.load()) return Stop::Cancel;
  if (task.paused.load()) return Stop::Pause;
  return Stop::None;
}

asio::awaitable<void> call_hook(const ChunkHook& hook, TransferTask& task, std::uint64_t chunks_done) {
  // A task is entered at once on a thread of its pool, here the strand's
  // own: the hook runs after a trip through the pool's queue instead.
  co_await asio::post(asio::use_awaitable);
  hook(task, chunks_done);
  co_return;
}

// The chunk loops run on the connection's strand; a hook (which may hold
// its run) is called on the runtime's pool, so that it holds this run only.
asio::awaitable<Stop> stop_before_chunk(const TransferContext& context, const ChunkHook& hook, TransferTask& task,
                                        std::uint64_t chunks_done) {
  if (hook) co_await run_on(context.runtime->executor(), call_hook(hook, task, chunks_done));
  co_return stop_requested(task);
}

// After a finished run whose files are closed: the local digest (whose
// failure fails the run) and the server's, computed side by side; both
// fields in one step. The run gives its place among the session's bodies up
// first, since the server's digest may wait for other files' to be asked
// together.
asio::awaitable<AppResult<void>> record_checksum(const TransferContext& context, TransferTask& task,
                                                 TransferRunNotes& notes, const std::string& session_id,
                                                 std::string local_path, std::string remote_path,
                                                 std::uint64_t size) {
  if (!task.verify_checksum()) co_return AppResult<void>{};
  notes.permit.release();
  auto verdict = co_await check_transfer_checksum(*context.manager->digests_for(session_id), *context.sessions,
                                                  session_id, std::move(local_path), std::move(remote_path), size);
  if (!verdict) co_return fail(std::move(verdict).error());
  task.with_item([&](TransferItem& item) {
    item.checksum_verified = verdict->verified;
    item.checksum_detail = std::move(verdict->detail);
  });
  co_return AppResult<void>{};
}

// The data phase, from the open source into the open partial file: Stop::None
// at the end of the source, else the request that stopped it before a
// chunk; `transferred` follows the bytes moved, all of them in the partial
// file once it stops for a pause or at the end. It runs on the SFTP
// client's executor.
asio::awaitable<AppResult<Stop>> move_chunks(const TransferContext& context, TransferTask& task, ChunkSource& source,
                                             ChunkSink& sink, std::uint64_t& transferred, std::uint64_t total,
                                             RunClock& clock) {
  const ChunkHook hook = context.manager->chunk_hook();
  for (std::uint64_t chunks = 0;; ++chunks) {
    const Stop stop = co_await stop_before_chunk(context, hook, task, chunks);
    if (stop == Stop::Cancel) co_return stop;
    if (stop == Stop::Pause) {
      // What came so far stays in the partial file for the resume.
      if (auto flushed = co_await sink.flush(); !flushed) co_return fail(std::move(flushed).error());
      co_return stop;
    }
    auto chunk = co_await source.next_chunk();
    if (!chunk) co_return fail(std::move(chunk).error());
    if (chunk->empty()) {
      if (auto flushed = co_await sink.flush(); !flushed) co_return fail(std::move(flushed).error());
      co_return Stop::None;
    }
    const std::size_t length = chunk->size();
    if (auto written = co_await sink.append(std::move(*chunk)); !written) co_return fail(std::move(written).error());
    transferred += length;
    clock.after_chunk(context, task, transferred, total);
  }
}

asio::awaitable<AppResult<Stop>> run_chunks(const TransferContext& context, TransferTask& task, ChunkSource& source,
                                            ChunkSink& sink, std::uint64_t& transferred, std::uint64_t total,
                                            RunClock& clock) {
  AppResult<Stop> outcome = co_await move_chunks(context, task, source, sink, transferred, total, clock);
  // The partial file is closed once this returns: no write may be under way.
  auto settled = co_await sink.settle();
  if (outcome && !settled) co_return fail(std::move(settled).error());
  co_return outcome;
}

// One file between two ends, as the queue's item says.
struct FilePlan {
  TransferDirection direction;
  TransferEndpoint& source;
  std::string source_path;
  TransferEndpoint& target;
  std::string target_path;
  // Where the data phase runs: the SFTP client's executor.
  asio::any_io_executor chunk_executor;
};

void record_target_path(TransferTask& task, TransferDirection direction, const std::string& path) {
  task.with_item([&](TransferItem& item) {
    (direction == TransferDirection::Upload ? item.remote_path : item.local_path) = path;
  });
}

// The target to write after the conflict policy: the same, a free name, or
// none when the file is skipped.
asio::awaitable<AppResult<std::optional<std::string>>> resolve_target(const FilePlan& plan, TransferTask& task,
                                                                     ConflictPolicy policy) {
  using Target = std::optional<std::string>;
  auto exists = co_await plan.target.exists(plan.target_path);
  if (!exists) co_return fail(std::move(exists).error());
  if (!*exists) co_return Target(plan.target_path);
  switch (policy) {
    case ConflictPolicy::Ask: co_return fail(plan.target.target_exists());
    case ConflictPolicy::Skip: co_return Target();
    case ConflictPolicy::Rename: {
      auto free = co_await plan.target.free_name(plan.target_path);
      if (!free) co_return fail(std::move(free).error());
      record_target_path(task, plan.direction, *free);
      co_return Target(std::move(*free));
    }
    case ConflictPolicy::Overwrite:
    case ConflictPolicy::Resume: break;
  }
  co_return Target(plan.target_path);
}

// Where a resumed run continues: the partial file's length while it is
// shorter than the source, else the start.
asio::awaitable<AppResult<std::uint64_t>> resume_offset(const FilePlan& plan, const std::string& partial,
                                                        ConflictPolicy policy, std::uint64_t total) {
  if (policy != ConflictPolicy::Resume) co_return std::uint64_t{0};
  auto length = co_await plan.target.partial_length(partial);
  if (!length) co_return fail(std::move(length).error());
  co_return *length && **length < total ? **length : std::uint64_t{0};
}

asio::awaitable<BodyOutcome> run_file_plan(const TransferContext& context, TransferTask& task, TransferRunNotes& notes,
                                           const FilePlan& plan) {
  const TransferItem snapshot = task.snapshot();
  auto size = co_await plan.source.source_size(plan.source_path);
  if (!size) co_return fail(std::move(size).error());
  const std::uint64_t total = *size;
  task.with_item([&](TransferItem& item) { item.total_bytes = total; });

  auto resolved = co_await resolve_target(plan, task, snapshot.conflict_policy);
  if (!resolved) co_return fail(std::move(resolved).error());
  if (!*resolved) co_return TransferStatus::Completed;
  const std::string target = std::move(**resolved);
  if (auto prepared = co_await plan.target.prepare_target(target); !prepared) {
    co_return fail(std::move(prepared).error());
  }
  const std::string partial = target + std::string(kPartialSuffix);
  PartialClaim claim(*context.manager, plan.direction, snapshot.session_id, partial);
  if (!claim.held()) co_return fail(partial_in_use());

  auto offset = co_await resume_offset(plan, partial, snapshot.conflict_policy, total);
  if (!offset) co_return fail(std::move(offset).error());
  auto source = co_await plan.source.open_source(plan.source_path, *offset);
  if (!source) co_return fail(std::move(source).error());
  auto sink = co_await plan.target.open_partial(partial, *offset);
  if (!sink) co_return fail(std::move(sink).error());

  RunClock clock{*offset};
  std::uint64_t transferred = *offset;
  auto stopped = co_await run_on(plan.chunk_executor,
                                 run_chunks(context, task, **source, **sink, transferred, total, clock));
  if (!stopped) co_return fail(std::move(stopped).error());
  if (*stopped != Stop::None) {
    (void)co_await (*sink)->close();
    source->reset();
    if (*stopped == Stop::Pause) co_return TransferStatus::Paused;
    co_await plan.target.remove(partial);
    co_return TransferStatus::Cancelled;
  }
  if (auto closed = co_await (*sink)->close(); !closed) co_return fail(std::move(closed).error());
  co_await (*source)->close();
  source->reset();
  if (auto renamed = co_await plan.target.rename_into_place(partial, target); !renamed) {
    co_return fail(std::move(renamed).error());
  }
  update_transfer_progress(task, transferred, total, *offset, clock.started);
  const bool upload = plan.direction == TransferDirection::Upload;
  if (auto checked = co_await record_checksum(context, task, notes, snapshot.session_id,
                                              upload ? plan.source_path : target,
                                              upload ? target : plan.source_path, transferred);
      !checked) {
    co_return fail(std::move(checked).error());
  }
  co_return TransferStatus::Completed;
}

}  // namespace

asio::awaitable<BodyOutcome> file_transfer(TransferContext context, std::shared_ptr<TransferTask> task,
                                           TransferRunNotes& notes) {
  const TransferItem snapshot = task->snapshot();
  auto client = co_await sessions::sftp_for_session(*context.sessions, snapshot.session_id);
  if (!client) co_return fail(std::move(client).error());
  notes.client = *client;
  auto disk = local_endpoint(*context.runtime);
  auto server = remote_endpoint(**client, notes);
  const FilePlan plan = snapshot.direction == TransferDirection::Upload
                            ? FilePlan{TransferDirection::Upload, *disk, snapshot.local_path, *server,
                                       snapshot.remote_path, (*client)->executor()}
                            : FilePlan{TransferDirection::Download, *server, snapshot.remote_path, *disk,
                                       snapshot.local_path, (*client)->executor()};
  co_return co_await run_file_plan(context, *task, notes, plan);
}

}  // namespace velkanter::transfers
