// The upload and download bodies. Data never goes straight into a target:
// it is written into "<target>.qvx.part" beside it, in 64 KiB chunks, and
// renamed onto the target once complete. Before every chunk the body looks
// at the cancel flag, then the pause flag. Every local file step runs on the
// runtime's file threads, never on a worker or the connection's strand: the
// source is read and the partial file written a few chunks at a time there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/runtime.hpp"
#include "platform/descriptor.hpp"
#include "sessions/sftp_session.hpp"
#include "transfers/transfer_checksum.hpp"
#include "transfers/transfer_worker.hpp"

namespace velkanter {

namespace {

constexpr std::size_t kChunkBytes = 65536;
// What one trip to the file threads reads or writes.
constexpr std::size_t kLocalBatchBytes = 16 * kChunkBytes;
constexpr unsigned kMaxNumberedNames = 999;

using sessions::SftpClient;
using sessions::SftpError;
using sessions::SftpFile;

AppError system_error(int code) { return AppError::io(std::strerror(code)); }

// A path request that failed; a failure without a server status broke the
// channel itself.
AppError path_failure(TransferRunNotes& notes, const SftpError& error) {
  if (!error.status) notes.channel_failed = true;
  return sessions::sftp_error_to_app_error(error);
}

AppError stream_failure(TransferRunNotes& notes, const SftpError& error) {
  if (!error.status) notes.channel_failed = true;
  return sessions::sftp_stream_error(error);
}

using platform::UniqueFd;

AppError system_error(const std::error_code& code) { return system_error(code.value()); }

// The close's own failure, as a write to some file systems reports late.
AppResult<void> close_local(UniqueFd& fd) {
  if (auto closed = fd.close()) return fail(system_error(closed));
  return {};
}

AppError partial_in_use() { return AppError::validation("同一目标已有传输在进行"); }

asio::awaitable<AppResult<bool>> remote_exists(SftpClient& client, const std::string& path, TransferRunNotes& notes) {
  auto attributes = co_await client.stat(path);
  if (attributes) co_return true;
  if (attributes.error().is_no_such_file()) co_return false;
  co_return fail(path_failure(notes, attributes.error()));
}

bool local_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

asio::awaitable<AppResult<std::string>> free_remote_name(SftpClient& client, const std::string& target,
                                                         TransferRunNotes& notes) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (unsigned n = 1; n <= kMaxNumberedNames; ++n) {
    std::string candidate = directory + "/" + numbered_name(name, n);
    auto exists = co_await remote_exists(client, candidate, notes);
    if (!exists) co_return fail(std::move(exists).error());
    if (!*exists) co_return candidate;
  }
  co_return fail(AppError::validation("无法生成不冲突的文件名"));
}

AppResult<std::string> free_local_name(const std::string& target) {
  const std::filesystem::path path(target);
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") name = "file";
  for (unsigned n = 1; n <= kMaxNumberedNames; ++n) {
    std::string candidate = (path.parent_path() / numbered_name(name, n)).string();
    if (!local_exists(candidate)) return candidate;
  }
  return fail(AppError::validation("无法生成不冲突的文件名"));
}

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

AppResult<std::uint64_t> regular_file_size(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(system_error(errno));
  if (!S_ISREG(status.st_mode)) return fail(AppError::validation("只能上传普通文件"));
  return static_cast<std::uint64_t>(status.st_size);
}

// Opened without blocking, so that a path swapped for a FIFO since the check
// cannot hold the run; only a regular file is read.
AppResult<UniqueFd> open_upload_source(const std::string& path, std::uint64_t offset) {
  auto opened = platform::open_regular_file(path, O_RDONLY);
  if (!opened && opened.error().not_regular()) return fail(AppError::validation("只能上传普通文件"));
  if (!opened) return fail(system_error(opened.error().error));
  if (offset > 0 && ::lseek(opened->get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(system_error(errno));
  return std::move(*opened);
}

AppError refused_partial(const std::string& partial, const char* what) {
  return AppError::io("未完成分片 " + partial + " " + what + "，已拒绝写入");
}

// The partial file of a download, continued at `offset` or made empty. In
// a folder that others may write to, whatever stands at its name may have
// been planted there: a link is never followed and only a regular file is
// written, so that no other file of the user's can be written through it.
// Opened without blocking, so that a FIFO in its place cannot hold the run.
AppResult<UniqueFd> open_download_partial(const std::string& partial, std::uint64_t offset) {
  auto opened = platform::open_regular_file(partial, O_WRONLY | O_NOFOLLOW);
  if (!opened && opened.error().error == std::errc::no_such_file_or_directory && offset == 0) {
    opened = platform::open_regular_file(partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  }
  if (!opened && opened.error().not_regular()) return fail(refused_partial(partial, "不是普通文件"));
  if (!opened && opened.error().error == std::errc::too_many_symbolic_link_levels) {
    return fail(refused_partial(partial, "是符号链接"));
  }
  if (!opened) return fail(system_error(opened.error().error));
  const int fd = opened->get();
  // An old partial file is cut, not removed.
  if (offset == 0 && ::ftruncate(fd, 0) != 0) return fail(system_error(errno));
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(system_error(errno));
  return std::move(*opened);
}

// The length of a partial file to continue: none when there is none.
AppResult<std::optional<std::uint64_t>> partial_length(const std::string& partial) {
  struct stat status {};
  if (::stat(partial.c_str(), &status) == 0) return std::optional<std::uint64_t>(status.st_size);
  if (errno == ENOENT) return std::optional<std::uint64_t>{};
  return fail(system_error(errno));
}

AppResult<void> make_parent_directories(const std::string& target) {
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  if (parent.empty()) return {};
  std::error_code made;
  std::filesystem::create_directories(parent, made);
  if (made) return fail(AppError::io(made.message()));
  return {};
}

AppResult<void> rename_local(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error(errno));
  return {};
}

asio::awaitable<AppResult<void>> final_remote_rename(SftpClient& client, const std::string& partial,
                                                     const std::string& target, TransferRunNotes& notes) {
  if (client.announces("posix-rename@openssh.com")) {
    auto renamed = co_await client.posix_rename(partial, target);
    if (!renamed) co_return fail(path_failure(notes, renamed.error()));
    co_return AppResult<void>{};
  }
  auto exists = co_await remote_exists(client, target, notes);
  if (!exists) co_return fail(std::move(exists).error());
  if (*exists) {
    auto removed = co_await client.remove(target);
    if (!removed) co_return fail(path_failure(notes, removed.error()));
  }
  auto renamed = co_await client.rename(partial, target);
  if (!renamed) co_return fail(path_failure(notes, renamed.error()));
  co_return AppResult<void>{};
}

// Reads the upload's source a batch at a time on the file threads and hands
// it out a chunk at a time.
class SourceReader {
 public:
  SourceReader(AsyncRuntime& runtime, int fd) : runtime_(&runtime), fd_(fd) {}

  // The next chunk; empty at the end of the file.
  asio::awaitable<AppResult<std::string>> next_chunk() {
    if (at_ == filled_ && !ended_) {
      auto fill = [fd = fd_, data = batch_.data(), size = batch_.size()]() -> AppResult<std::size_t> {
        auto got = platform::read_full(fd, data, size);
        if (!got) return fail(system_error(got.error()));
        return *got;
      };
      auto got = co_await run_file_work(*runtime_, std::move(fill));
      if (!got) co_return fail(std::move(got).error());
      at_ = 0;
      filled_ = *got;
      ended_ = filled_ < batch_.size();
    }
    const std::size_t take = std::min(kChunkBytes, filled_ - at_);
    std::string chunk = batch_.substr(at_, take);
    at_ += take;
    co_return chunk;
  }

 private:
  AsyncRuntime* runtime_;
  int fd_;
  std::string batch_ = std::string(kLocalBatchBytes, '\0');
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

// Gathers the download's chunks and writes them a batch at a time on the
// file threads, in order: one batch goes to disk while the next arrives.
// settle() must end every use, as the descriptor is closed after it.
class PartialWriter {
 public:
  PartialWriter(AsyncRuntime& runtime, int fd)
      : line_(runtime.file_strand()), fd_(fd), state_(std::make_shared<WriteState>()) {}

  asio::awaitable<AppResult<void>> append(const std::string& chunk) {
    pending_ += chunk;
    if (pending_.size() < kLocalBatchBytes) co_return state_->outcome();
    if (auto settled = co_await settle(); !settled) co_return settled;
    hand_over();
    co_return AppResult<void>{};
  }

  // Everything appended is on disk, or the first failure.
  asio::awaitable<AppResult<void>> flush() {
    if (!pending_.empty()) hand_over();
    co_return co_await settle();
  }

  // Waits for the batch being written, if any.
  asio::awaitable<AppResult<void>> settle() {
    if (!writing_) co_return state_->outcome();
    writing_ = false;
    auto written = [state = state_] { return state->outcome(); };
    co_return co_await run_file_work_in_line(line_, std::move(written));
  }

 private:
  struct WriteState {
    std::mutex mutex;
    std::optional<AppError> failure;
    AppResult<void> outcome() {
      std::lock_guard lock(mutex);
      if (failure) return fail(*failure);
      return {};
    }
    void record(AppError error) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::move(error);
    }
  };

  void hand_over() {
    asio::post(line_, [fd = fd_, bytes = std::exchange(pending_, std::string()), state = state_] {
      if (!state->outcome()) return;
      if (auto put = platform::write_all(fd, bytes); !put) state->record(system_error(put.error()));
    });
    writing_ = true;
  }

  AsyncRuntime::FileStrand line_;
  int fd_;
  std::shared_ptr<WriteState> state_;
  std::string pending_;
  bool writing_ = false;
};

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

// The data phase of an upload, from the local file's running offset into
// the open remote file: Stop::None at the end of the file, else the request
// that stopped it before a chunk. It runs on the SFTP client's executor.
asio::awaitable<AppResult<Stop>> upload_chunks(const TransferContext& context, TransferTask& task, SftpFile& remote,
                                               int source, std::uint64_t offset, std::uint64_t total,
                                               TransferRunNotes& notes, RunClock& clock) {
  const ChunkHook hook = context.manager->chunk_hook();
  SourceReader reader(*context.runtime, source);
  std::uint64_t transferred = offset;
  for (std::uint64_t chunks = 0;; ++chunks) {
    if (const Stop stop = co_await stop_before_chunk(context, hook, task, chunks); stop != Stop::None) {
      co_return stop;
    }
    auto chunk = co_await reader.next_chunk();
    if (!chunk) co_return fail(std::move(chunk).error());
    if (chunk->empty()) co_return Stop::None;
    const std::size_t length = chunk->size();
    auto written = co_await remote.write(std::move(*chunk));
    if (!written) co_return fail(stream_failure(notes, written.error()));
    transferred += length;
    clock.after_chunk(context, task, transferred, total);
  }
}

// The data phase of a download, from the open remote file into the local
// one; `transferred` follows the bytes received, all of them on disk once it
// stops for a pause or at the end. As upload_chunks otherwise.
asio::awaitable<AppResult<Stop>> receive_chunks(const TransferContext& context, TransferTask& task,
                                                SftpFile& remote, PartialWriter& writer, std::uint64_t& transferred,
                                                std::uint64_t total, TransferRunNotes& notes, RunClock& clock) {
  const ChunkHook hook = context.manager->chunk_hook();
  for (std::uint64_t chunks = 0;; ++chunks) {
    const Stop stop = co_await stop_before_chunk(context, hook, task, chunks);
    if (stop == Stop::Cancel) co_return stop;
    if (stop == Stop::Pause) {
      // What came so far stays in the partial file for the resume.
      if (auto flushed = co_await writer.flush(); !flushed) co_return fail(std::move(flushed).error());
      co_return stop;
    }
    auto chunk = co_await remote.read(kChunkBytes);
    if (!chunk) co_return fail(stream_failure(notes, chunk.error()));
    if (chunk->empty()) {
      if (auto flushed = co_await writer.flush(); !flushed) co_return fail(std::move(flushed).error());
      co_return Stop::None;
    }
    if (auto written = co_await writer.append(*chunk); !written) co_return fail(std::move(written).error());
    transferred += chunk->size();
    clock.after_chunk(context, task, transferred, total);
  }
}

asio::awaitable<AppResult<Stop>> download_chunks(const TransferContext& context, TransferTask& task,
                                                 SftpFile& remote, int local, std::uint64_t& transferred,
                                                 std::uint64_t total, TransferRunNotes& notes, RunClock& clock) {
  PartialWriter writer(*context.runtime, local);
  AppResult<Stop> outcome =
      co_await receive_chunks(context, task, remote, writer, transferred, total, notes, clock);
  // The descriptor is closed once this returns: no write may be under way.
  auto settled = co_await writer.settle();
  if (outcome && !settled) co_return fail(std::move(settled).error());
  co_return outcome;
}

}  // namespace

std::string numbered_name(std::string_view name, unsigned n) {
  const std::size_t dot = name.rfind('.');
  const std::string number = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

asio::awaitable<BodyOutcome> upload_transfer(TransferContext context, std::shared_ptr<TransferTask> task,
                                             TransferRunNotes& notes) {
  const TransferItem snapshot = task->snapshot();
  auto client = co_await sessions::sftp_for_session(*context.sessions, snapshot.session_id);
  if (!client) co_return fail(std::move(client).error());
  notes.client = *client;
  SftpClient& server = **client;

  // Lambdas are named before they go to the file threads: g++ 12 destroys a
  // temporary inside a co_await at the wrong time.
  auto examine_source = [path = snapshot.local_path] { return regular_file_size(path); };
  auto size = co_await run_file_work(*context.runtime, std::move(examine_source));
  if (!size) co_return fail(std::move(size).error());
  const std::uint64_t total = *size;
  task->with_item([&](TransferItem& item) { item.total_bytes = total; });

  std::string target = snapshot.remote_path;
  auto exists = co_await remote_exists(server, target, notes);
  if (!exists) co_return fail(std::move(exists).error());
  if (*exists) {
    switch (snapshot.conflict_policy) {
      case ConflictPolicy::Ask: co_return fail(AppError::validation("远端目标已存在，未执行覆盖"));
      case ConflictPolicy::Skip: co_return TransferStatus::Completed;
      case ConflictPolicy::Rename: {
        auto free = co_await free_remote_name(server, target, notes);
        if (!free) co_return fail(std::move(free).error());
        target = std::move(*free);
        task->with_item([&](TransferItem& item) { item.remote_path = target; });
        break;
      }
      case ConflictPolicy::Overwrite:
      case ConflictPolicy::Resume: break;
    }
  }
  const std::string partial = target + std::string(kPartialSuffix);
  PartialClaim claim(*context.manager, TransferDirection::Upload, snapshot.session_id, partial);
  if (!claim.held()) co_return fail(partial_in_use());

  std::uint64_t offset = 0;
  if (snapshot.conflict_policy == ConflictPolicy::Resume) {
    auto partial_attributes = co_await server.stat(partial);
    if (partial_attributes) {
      const std::uint64_t length = partial_attributes->size.value_or(0);
      if (length < total) offset = length;
    } else if (!partial_attributes.error().is_no_such_file()) {
      co_return fail(path_failure(notes, partial_attributes.error()));
    }
  }

  auto open_source = [path = snapshot.local_path, offset] { return open_upload_source(path, offset); };
  auto opened_source = co_await run_file_work(*context.runtime, std::move(open_source));
  if (!opened_source) co_return fail(std::move(opened_source).error());
  UniqueFd source = std::move(*opened_source);

  std::unique_ptr<SftpFile> remote;
  if (offset > 0) {
    auto opened = co_await server.open(partial, sessions::sftp::kOpenWrite);
    if (!opened) co_return fail(path_failure(notes, opened.error()));
    remote = std::move(*opened);
    remote->start_writing_at(offset);
  } else {
    auto old = co_await remote_exists(server, partial, notes);
    if (!old) co_return fail(std::move(old).error());
    if (*old) (void)co_await server.remove(partial);
    auto opened = co_await server.open(partial, sessions::sftp::kOpenWrite | sessions::sftp::kOpenCreate | sessions::sftp::kOpenTruncate);
    if (!opened) co_return fail(path_failure(notes, opened.error()));
    remote = std::move(*opened);
  }

  RunClock clock{offset};
  auto stopped = co_await run_on(server.executor(), upload_chunks(context, *task, *remote, source.get(), offset,
                                                                  total, notes, clock));
  if (!stopped) co_return fail(std::move(stopped).error());
  if (*stopped == Stop::Cancel) {
    (void)co_await remote->close();
    (void)co_await server.remove(partial);
    co_return TransferStatus::Cancelled;
  }
  if (*stopped == Stop::Pause) {
    (void)co_await remote->close();
    co_return TransferStatus::Paused;
  }
  if (auto closed = co_await remote->close(); !closed) co_return fail(stream_failure(notes, closed.error()));
  if (auto renamed = co_await final_remote_rename(server, partial, target, notes); !renamed) {
    co_return fail(std::move(renamed).error());
  }
  update_transfer_progress(*task, total, total, offset, clock.started);
  (void)source.close();
  if (auto checked =
          co_await record_checksum(context, *task, notes, snapshot.session_id, snapshot.local_path, target, total);
      !checked) {
    co_return fail(std::move(checked).error());
  }
  co_return TransferStatus::Completed;
}

asio::awaitable<BodyOutcome> download_transfer(TransferContext context, std::shared_ptr<TransferTask> task,
                                               TransferRunNotes& notes) {
  const TransferItem snapshot = task->snapshot();
  auto client = co_await sessions::sftp_for_session(*context.sessions, snapshot.session_id);
  if (!client) co_return fail(std::move(client).error());
  notes.client = *client;
  SftpClient& server = **client;

  auto source_attributes = co_await server.stat(snapshot.remote_path);
  if (!source_attributes) co_return fail(path_failure(notes, source_attributes.error()));
  if (source_attributes->is_directory()) co_return fail(AppError::validation("目录请使用目录下载"));
  // A device never ends and a FIFO holds the server's SFTP process in its
  // open, and with it every other request of the session. A server that
  // tells no type leaves the entry read as a file.
  if (source_attributes->is_special()) co_return fail(AppError::validation("只能下载普通文件"));
  const std::uint64_t total = source_attributes->size.value_or(0);
  task->with_item([&](TransferItem& item) { item.total_bytes = total; });

  std::string target = snapshot.local_path;
  auto examine_target = [target] { return local_exists(target); };
  if (co_await run_file_work(*context.runtime, std::move(examine_target))) {
    switch (snapshot.conflict_policy) {
      case ConflictPolicy::Ask: co_return fail(AppError::validation("本地目标已存在，未执行覆盖"));
      case ConflictPolicy::Skip: co_return TransferStatus::Completed;
      case ConflictPolicy::Rename: {
        auto find_free = [target] { return free_local_name(target); };
        auto free = co_await run_file_work(*context.runtime, std::move(find_free));
        if (!free) co_return fail(std::move(free).error());
        target = std::move(*free);
        task->with_item([&](TransferItem& item) { item.local_path = target; });
        break;
      }
      case ConflictPolicy::Overwrite:
      case ConflictPolicy::Resume: break;
    }
  }
  auto make_parents = [target] { return make_parent_directories(target); };
  if (auto made = co_await run_file_work(*context.runtime, std::move(make_parents)); !made) {
    co_return fail(std::move(made).error());
  }
  const std::string partial = target + std::string(kPartialSuffix);
  PartialClaim claim(*context.manager, TransferDirection::Download, snapshot.session_id, partial);
  if (!claim.held()) co_return fail(partial_in_use());

  std::uint64_t offset = 0;
  if (snapshot.conflict_policy == ConflictPolicy::Resume) {
    auto measure = [partial] { return partial_length(partial); };
    auto length = co_await run_file_work(*context.runtime, std::move(measure));
    if (!length) co_return fail(std::move(length).error());
    if (*length && **length < total) offset = **length;
  }

  auto opened = co_await server.open(snapshot.remote_path, sessions::sftp::kOpenRead);
  if (!opened) co_return fail(path_failure(notes, opened.error()));
  std::unique_ptr<SftpFile> remote = std::move(*opened);
  if (offset > 0) remote->start_reading_at(offset);
  auto open_partial = [partial, offset] { return open_download_partial(partial, offset); };
  auto opened_partial = co_await run_file_work(*context.runtime, std::move(open_partial));
  if (!opened_partial) co_return fail(std::move(opened_partial).error());
  UniqueFd local = std::move(*opened_partial);
  auto close_partial = [&local] { return close_local(local); };

  RunClock clock{offset};
  std::uint64_t transferred = offset;
  auto stopped = co_await run_on(server.executor(), download_chunks(context, *task, *remote, local.get(),
                                                                    transferred, total, notes, clock));
  if (!stopped) co_return fail(std::move(stopped).error());
  if (*stopped != Stop::None) {
    (void)co_await run_file_work(*context.runtime, close_partial);
    remote.reset();
    if (*stopped == Stop::Cancel) {
      auto remove_partial = [partial] { return ::unlink(partial.c_str()); };
      (void)co_await run_file_work(*context.runtime, std::move(remove_partial));
      co_return TransferStatus::Cancelled;
    }
    co_return TransferStatus::Paused;
  }
  if (auto closed = co_await run_file_work(*context.runtime, close_partial); !closed) {
    co_return fail(std::move(closed).error());
  }
  (void)co_await remote->close();
  remote.reset();
  // rename(2) replaces an existing target in one step: the old file stays
  // whole until the new one takes its place.
  auto rename_into_place = [partial, target] { return rename_local(partial, target); };
  if (auto renamed = co_await run_file_work(*context.runtime, std::move(rename_into_place)); !renamed) {
    co_return fail(std::move(renamed).error());
  }
  update_transfer_progress(*task, transferred, total, offset, clock.started);
  if (auto checked = co_await record_checksum(context, *task, notes, snapshot.session_id, target,
                                              snapshot.remote_path, transferred);
      !checked) {
    co_return fail(std::move(checked).error());
  }
  co_return TransferStatus::Completed;
}

}  // namespace velkanter
