/*
 * Carries out file work for both ends of a transfer, over POSIX calls locally and SFTP requests on
 * the server. The factories at the bottom hand out an endpoint, and its open calls return a source
 * or sink that owns the open file from then on. Local jobs are lambdas sent to the file threads,
 * with errno values coming back as AppError. Remote calls await the client, and the notes object
 * is shared by the endpoint and the files it opened, so a broken channel shows up whichever of
 * them reports it. A sink takes append, then flush, then close; the local one holds chunks back,
 * so closing without a flush would lose the tail.
 */
#include "transfers/transfer_endpoints.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/descriptor.hpp"
#include "sessions/sftp_session.hpp"

namespace velkanter::transfers {

namespace {

// What one trip to the file threads reads or writes.
constexpr std::size_t kLocalBatchBytes = 16 * kTransferChunkBytes;
// Bounds the search for a free name: candidates run from " (1)" to " (999)", then the search
// fails. On the server each candidate costs a round trip.
constexpr unsigned kMaxNumberedNames = 999;

using platform::UniqueFd;
using sftp::SftpClient;
using sftp::SftpError;
using sftp::SftpFile;

AppError system_error(int code) { return AppError::io(std::strerror(code)); }
// Keeps the number and drops the category, so the code has to carry an errno value.
AppError system_error(const std::error_code& code) { return system_error(code.value()); }
AppError no_free_name() { return AppError::validation("无法生成不冲突的文件名"); }

// A path request that failed; a failure without a server status broke the
// channel itself.
AppError path_failure(TransferRunNotes& notes, const SftpError& error) {
  if (!error.status) notes.channel_failed = true;
  return sftp::sftp_error_to_app_error(error);
}

// Marks the channel by the same test as path_failure; what differs is the translation, made for
// failures on an open file.
AppError stream_failure(TransferRunNotes& notes, const SftpError& error) {
  if (!error.status) notes.channel_failed = true;
  return sftp::sftp_stream_error(error);
}

// ---------------------------------------------------------------------------
// The local disk. Each function here runs on the file threads.

// The close's own failure, as a write to some file systems reports late.
AppResult<void> close_local(UniqueFd& fd) {
  if (auto closed = fd.close()) return fail(system_error(closed));
  return {};
}

// True just when stat succeeds. A symbolic link counts by what it points to, and other failures
// besides ENOENT also read as absent, unlike the remote exists, which reports them.
bool local_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The name is looked up and not reserved, so it is free as of the check. For "/data/a.txt" the
// first candidate is "/data/a (1).txt".
AppResult<std::string> free_local_name(const std::string& target) {
  const std::filesystem::path path(target);
  std::string name = path.filename().string();
  // A path ending in a slash has an empty file name: "/data/" would give "/data/file (1)".
  if (name.empty() || name == "." || name == "..") name = "file";
  for (unsigned n = 1; n <= kMaxNumberedNames; ++n) {
    std::string candidate = (path.parent_path() / numbered_name(name, n)).string();
    if (!local_exists(candidate)) return candidate;
  }
  return fail(no_free_name());
}

// stat follows links, so a link to a regular file passes and the size is that of the file behind
// it.
AppResult<std::uint64_t> regular_file_size(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(system_error(errno));
  if (!S_ISREG(status.st_mode)) return fail(AppError::validation("只能上传普通文件"));
  return static_cast<std::uint64_t>(status.st_size);
}

// Opened without blocking, so that a path swapped for a FIFO since the check
// cannot hold the run; only a regular file is read.
AppResult<UniqueFd> open_local_source(const std::string& path, std::uint64_t offset) {
  auto opened = platform::open_regular_file(path, O_RDONLY);
  // Tested before the general case below, so that a folder or device gets its own message and not
  // the text of an errno.
  if (!opened && opened.error().not_regular()) return fail(AppError::validation("只能上传普通文件"));
  if (!opened) return fail(system_error(opened.error().error));
  // Seeking past the end succeeds; the first read then finds nothing and the source ends at once.
  if (offset > 0 && ::lseek(opened->get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(system_error(errno));
  return std::move(*opened);
}

AppError refused_partial(const std::string& partial, const char* what) {
  return AppError::io("未完成分片 " + partial + " " + what + "，已拒绝写入");
}

// In a folder that others may write to, whatever stands at the partial
// file's name may have been planted there: a link is never followed and only
// a regular file is written, so that no other file of the user's can be
// written through it. Opened without blocking, so that a FIFO in its place
// cannot hold the run.
AppResult<UniqueFd> open_local_partial(const std::string& partial, std::uint64_t offset) {
  // First tries the file that is already there, without O_CREAT, so that a missing file can be
  // told apart and handled by offset.
  auto opened = platform::open_regular_file(partial, O_WRONLY | O_NOFOLLOW);
  // A missing file is made only for a fresh start. With an offset of 1000 a new file would begin
  // with 1000 zero bytes that were never transferred, so there the open error is reported.
  if (!opened && opened.error().error == std::errc::no_such_file_or_directory && offset == 0) {
    // O_EXCL makes the open fail if something has appeared at the name since the first try. The
    // mode 0666 is narrowed by the process's umask.
    opened = platform::open_regular_file(partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  }
  if (!opened && opened.error().not_regular()) return fail(refused_partial(partial, "不是普通文件"));
  // ELOOP is how open reports a link at the last component under O_NOFOLLOW.
  if (!opened && opened.error().error == std::errc::too_many_symbolic_link_levels) {
    return fail(refused_partial(partial, "是符号链接"));
  }
  if (!opened) return fail(system_error(opened.error().error));
  // A plain number for the calls below; opened keeps the ownership until it is moved out at the
  // end.
  const int fd = opened->get();
  // An old partial file is cut, not removed.
  if (offset == 0 && ::ftruncate(fd, 0) != 0) return fail(system_error(errno));
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(system_error(errno));
  return std::move(*opened);
}

// Three answers: a length, an empty optional for no partial file, or an error. A partial of 0
// bytes answers 0, which differs from none.
AppResult<std::optional<std::uint64_t>> local_partial_length(const std::string& partial) {
  struct stat status {};
  if (::stat(partial.c_str(), &status) == 0) return std::optional<std::uint64_t>(status.st_size);
  // ENOENT alone means there is nothing to continue. Reading EACCES that way would hide a partial
  // file that stands but cannot be examined.
  if (errno == ENOENT) return std::optional<std::uint64_t>{};
  return fail(system_error(errno));
}

AppResult<void> make_parent_directories(const std::string& target) {
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  // A bare name such as "a.txt" has no parent part, so there is no folder to make.
  if (parent.empty()) return {};
  std::error_code made;
  // Folders that exist already are no error: the call then returns false and leaves made clear,
  // which is why the code is tested and not the return value.
  std::filesystem::create_directories(parent, made);
  if (made) return fail(AppError::io(made.message()));
  return {};
}

// rename(2) replaces an existing target in one step: the old file stays
// whole until the new one takes its place.
AppResult<void> rename_local(const std::string& from, const std::string& to) {
  // Works within one file system only; across two it fails with EXDEV, so the partial file has to
  // live on the target's file system.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error(errno));
  return {};
}

// Reads the source a batch at a time on the file threads and hands it out a
// chunk at a time.
class LocalSource final : public ChunkSource {
 public:
  LocalSource(AsyncRuntime& runtime, UniqueFd fd) : runtime_(&runtime), fd_(std::move(fd)) {}

  // A file of 1,100,000 bytes fills the 1,048,576-byte batch once, handed out as 16 chunks; the
  // second fill gets 51,424 bytes, handed out as one chunk, and the call after that answers an
  // empty string.
  asio::awaitable<AppResult<std::string>> next_chunk() override {
    if (at_ == filled_ && !ended_) {
      // The job writes straight into batch_ through a raw pointer, so the source must stay alive,
      // and no second next_chunk may start, until it is done.
      auto fill = [fd = fd_.get(), data = batch_.data(), size = batch_.size()]() -> AppResult<std::size_t> {
        auto got = platform::read_full(fd, data, size);
        if (!got) return fail(system_error(got.error()));
        return *got;
      };
      auto got = co_await run_file_work(*runtime_, std::move(fill));
      if (!got) co_return fail(std::move(got).error());
      // Reached only after a good read, so a failed one leaves the batch marked as used up.
      at_ = 0;
      filled_ = *got;
      // A short batch is taken as the end of the file. A file that ends exactly on a batch
      // boundary needs one more fill, which gets 0 bytes.
      ended_ = filled_ < batch_.size();
    }
    // Comes to 0 once the file has ended and the batch is used up, which yields the empty chunk
    // that signals the end.
    const std::size_t take = std::min(kTransferChunkBytes, filled_ - at_);
    std::string chunk = batch_.substr(at_, take);
    at_ += take;
    co_return chunk;
  }

  asio::awaitable<void> close() override {
    (void)fd_.close();
    co_return;
  }

 private:
  AsyncRuntime* runtime_;
  UniqueFd fd_;
  // Allocated once at full size and never resized; filled_, not size(), tells how much of it is
  // valid. at_ <= filled_ <= size() holds throughout.
  std::string batch_ = std::string(kLocalBatchBytes, '\0');
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

// Gathers the chunks and writes them a batch at a time on the file threads,
// in order: one batch goes to disk while the next arrives. The chunks are
// kept as they came, so that the connection's strand copies none of them.
class LocalPartial final : public ChunkSink {
 public:
  // The strand runs its jobs one after another, which keeps the batches in file order although the
  // file threads are several.
  LocalPartial(AsyncRuntime& runtime, UniqueFd fd)
      : runtime_(&runtime), line_(runtime.file_strand()), fd_(std::move(fd)), state_(std::make_shared<WriteState>()) {}

  // Takes the chunk at once and mostly just returns. With full 64 KiB chunks every 16th reaches 1
  // MiB and starts a write, after waiting for the one before, so about two batches are held in
  // memory at most.
  asio::awaitable<AppResult<void>> append(std::string chunk) override {
    pending_bytes_ += chunk.size();
    pending_.push_back(std::move(chunk));
    // Reports a write that failed in the background, so the caller learns of it before the next
    // batch is full.
    if (pending_bytes_ < kLocalBatchBytes) co_return state_->outcome();
    // Waiting here holds a fast connection back to the speed of the disk; without it batches would
    // pile up on the strand. After a failure the gathered chunks are not handed over.
    if (auto settled = co_await settle(); !settled) co_return settled;
    hand_over();
    co_return AppResult<void>{};
  }

  // The tail goes out without waiting for the batch before it: the strand queues it behind that
  // one, and a single settle then covers both.
  asio::awaitable<AppResult<void>> flush() override {
    if (!pending_.empty()) hand_over();
    co_return co_await settle();
  }

  asio::awaitable<AppResult<void>> settle() override {
    if (!writing_) co_return state_->outcome();
    writing_ = false;
    // Does no writing itself. Posted to the same strand, it runs once the batches before it are
    // done, so its answer covers them.
    auto written = [state = state_] { return state->outcome(); };
    co_return co_await run_file_work_in_line(line_, std::move(written));
  }

  // Runs outside line_, so nothing orders it after a write under way: flush or settle must have
  // completed first. Chunks still in pending_ are not written here.
  asio::awaitable<AppResult<void>> close() override {
    auto close_partial = [this] { return close_local(fd_); };
    co_return co_await run_file_work(*runtime_, close_partial);
  }

 private:
  // Shared between the sink and the jobs it posted, hence the mutex; the shared pointer keeps it
  // valid for a job that finishes after the sink is gone.
  struct WriteState {
    std::mutex mutex;
    // The first failure, never cleared: from then on append, flush and settle keep answering it.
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

  // Moves the gathered chunks into a job and leaves pending_ empty for the next batch. The job
  // holds just the descriptor's number, so fd_ has to stay open until a settle has returned.
  void hand_over() {
    asio::post(line_, [fd = fd_.get(), chunks = std::exchange(pending_, {}), state = state_] {
      for (const std::string& chunk : chunks) {
        // Once one write failed, in this batch or an earlier one, the rest is skipped; writing on
        // would place later bytes right after a gap.
        if (!state->outcome()) return;
        if (auto put = platform::write_all(fd, chunk); !put) state->record(system_error(put.error()));
      }
    });
    pending_bytes_ = 0;
    writing_ = true;
  }

  AsyncRuntime* runtime_;
  AsyncRuntime::FileStrand line_;
  UniqueFd fd_;
  std::shared_ptr<WriteState> state_;
  std::vector<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  // Set by hand_over and cleared by settle: a batch was posted and not yet waited for, though it
  // may be finished already.
  bool writing_ = false;
};

// Lambdas are named before they go to the file threads: g++ 12 destroys a
// temporary inside a co_await at the wrong time.
class LocalEndpoint final : public TransferEndpoint {
 public:
  explicit LocalEndpoint(AsyncRuntime& runtime) : runtime_(&runtime) {}

  asio::awaitable<AppResult<std::uint64_t>> source_size(const std::string& path) override {
    // The path is copied into the job, here and in the methods below, so the file thread does not
    // read the caller's string.
    auto examine = [path] { return regular_file_size(path); };
    co_return co_await run_file_work(*runtime_, std::move(examine));
  }

  asio::awaitable<AppResult<bool>> exists(const std::string& path) override {
    auto examine = [path] { return local_exists(path); };
    const bool found = co_await run_file_work(*runtime_, std::move(examine));
    co_return found;
  }

  asio::awaitable<AppResult<std::string>> free_name(const std::string& path) override {
    auto find_free = [path] { return free_local_name(path); };
    co_return co_await run_file_work(*runtime_, std::move(find_free));
  }

  asio::awaitable<AppResult<void>> prepare_target(const std::string& path) override {
    auto make_parents = [path] { return make_parent_directories(path); };
    co_return co_await run_file_work(*runtime_, std::move(make_parents));
  }

  asio::awaitable<AppResult<std::optional<std::uint64_t>>> partial_length(const std::string& partial) override {
    auto measure = [partial] { return local_partial_length(partial); };
    co_return co_await run_file_work(*runtime_, std::move(measure));
  }

  asio::awaitable<AppResult<std::unique_ptr<ChunkSource>>> open_source(const std::string& path,
                                                                     std::uint64_t offset) override {
    auto open = [path, offset] { return open_local_source(path, offset); };
    co_return co_await open_file<ChunkSource, LocalSource>(std::move(open));
  }

  asio::awaitable<AppResult<std::unique_ptr<ChunkSink>>> open_partial(const std::string& partial,
                                                                    std::uint64_t offset) override {
    auto open = [partial, offset] { return open_local_partial(partial, offset); };
    co_return co_await open_file<ChunkSink, LocalPartial>(std::move(open));
  }

  // unlink's result is dropped, so a file that was never there is no failure. A link is removed
  // itself, not what it points to.
  asio::awaitable<void> remove(const std::string& path) override {
    auto unlink_file = [path] { return ::unlink(path.c_str()); };
    (void)co_await run_file_work(*runtime_, std::move(unlink_file));
  }

  asio::awaitable<AppResult<void>> rename_into_place(const std::string& partial, const std::string& target) override {
    auto rename_file = [partial, target] { return rename_local(partial, target); };
    co_return co_await run_file_work(*runtime_, std::move(rename_file));
  }

  AppError target_exists() const override { return AppError::validation("本地目标已存在，未执行覆盖"); }

 private:
  // Opens on the file threads and wraps the descriptor.
  template <class Opened, class Made, class Open>
  asio::awaitable<AppResult<std::unique_ptr<Opened>>> open_file(Open open) {
    auto opened = co_await run_file_work(*runtime_, std::move(open));
    if (!opened) co_return fail(std::move(opened).error());
    // Made is the concrete class and Opened its interface; the pointer converts on return. The new
    // object takes over the descriptor.
    co_return std::make_unique<Made>(*runtime_, std::move(*opened));
  }

  AsyncRuntime* runtime_;
};

// ---------------------------------------------------------------------------
// The session's server.

class RemoteSource final : public ChunkSource {
 public:
  RemoteSource(std::unique_ptr<SftpFile> file, TransferRunNotes& notes) : file_(std::move(file)), notes_(&notes) {}

  asio::awaitable<AppResult<std::string>> next_chunk() override {
    auto chunk = co_await file_->read(kTransferChunkBytes);
    if (!chunk) co_return fail(stream_failure(*notes_, chunk.error()));
    co_return std::move(*chunk);
  }

  // A failed close is dropped without marking the channel in the notes.
  asio::awaitable<void> close() override { (void)co_await file_->close(); }

 private:
  std::unique_ptr<SftpFile> file_;
  TransferRunNotes* notes_;
};

// Each chunk is handed to the client, which keeps a window of writes in
// flight and waits for them when the file is closed.
class RemotePartial final : public ChunkSink {
 public:
  RemotePartial(std::unique_ptr<SftpFile> file, TransferRunNotes& notes) : file_(std::move(file)), notes_(&notes) {}

  // Success means the client took the chunk, not that the server has stored it; the last writes
  // can still fail in close.
  asio::awaitable<AppResult<void>> append(std::string chunk) override {
    auto written = co_await file_->write(std::move(chunk));
    if (!written) co_return fail(stream_failure(*notes_, written.error()));
    co_return AppResult<void>{};
  }

  // Nothing is held back on this side, so flush and settle have nothing to do. Their success
  // proves nothing about the server: the result of close has to be checked before the partial file
  // is renamed.
  asio::awaitable<AppResult<void>> flush() override { co_return AppResult<void>{}; }
  asio::awaitable<AppResult<void>> settle() override { co_return AppResult<void>{}; }

  asio::awaitable<AppResult<void>> close() override {
    auto closed = co_await file_->close();
    if (!closed) co_return fail(stream_failure(*notes_, closed.error()));
    co_return AppResult<void>{};
  }

 private:
  std::unique_ptr<SftpFile> file_;
  TransferRunNotes* notes_;
};

// Borrows the client and the notes, as do the files it opens for the notes, so both must outlive
// the transfer.
class RemoteEndpoint final : public TransferEndpoint {
 public:
  RemoteEndpoint(SftpClient& client, TransferRunNotes& notes) : client_(&client), notes_(&notes) {}

  asio::awaitable<AppResult<std::uint64_t>> source_size(const std::string& path) override {
    auto attributes = co_await client_->stat(path);
    if (!attributes) co_return fail(path_failure(*notes_, attributes.error()));
    if (attributes->is_directory()) co_return fail(AppError::validation("目录请使用目录下载"));
    // A device never ends and a FIFO holds the server's SFTP process in its
    // open, and with it every other request of the session. A server that
    // tells no type leaves the entry read as a file.
    if (attributes->is_special()) co_return fail(AppError::validation("只能下载普通文件"));
    // A server that tells no size yields 0, so 0 can mean unknown as well as empty.
    co_return attributes->size.value_or(0);
  }

  // Only the server's "no such file" counts as absent. Other failures are passed on, as free_name
  // and rename_into_place act on the answer.
  asio::awaitable<AppResult<bool>> exists(const std::string& path) override {
    auto attributes = co_await client_->stat(path);
    if (attributes) co_return true;
    if (attributes.error().is_no_such_file()) co_return false;
    co_return fail(path_failure(*notes_, attributes.error()));
  }

  asio::awaitable<AppResult<std::string>> free_name(const std::string& path) override {
    const std::size_t slash = path.rfind('/');
    // For "/a.txt" the slash is at 0 and the directory comes out empty; the "/" put back below
    // still gives "/a (1).txt".
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (unsigned n = 1; n <= kMaxNumberedNames; ++n) {
      std::string candidate = directory + "/" + numbered_name(name, n);
      auto taken = co_await exists(candidate);
      // A candidate that cannot be checked ends the search, since it cannot be offered as free.
      if (!taken) co_return fail(std::move(taken).error());
      if (!*taken) co_return candidate;
    }
    co_return fail(no_free_name());
  }

  // Makes no folders on the server; success here does not mean that the parent exists.
  asio::awaitable<AppResult<void>> prepare_target(const std::string&) override { co_return AppResult<void>{}; }

  asio::awaitable<AppResult<std::optional<std::uint64_t>>> partial_length(const std::string& partial) override {
    auto attributes = co_await client_->stat(partial);
    if (attributes) co_return std::optional<std::uint64_t>(attributes->size.value_or(0));
    if (attributes.error().is_no_such_file()) co_return std::optional<std::uint64_t>{};
    co_return fail(path_failure(*notes_, attributes.error()));
  }

  asio::awaitable<AppResult<std::unique_ptr<ChunkSource>>> open_source(const std::string& path,
                                                                     std::uint64_t offset) override {
    auto opened = co_await client_->open(path, sftp::kOpenRead);
    if (!opened) co_return fail(path_failure(*notes_, opened.error()));
    // SFTP read requests carry their own offset, so the start is set on the file object and no
    // seek is sent.
    if (offset > 0) (*opened)->start_reading_at(offset);
    co_return std::make_unique<RemoteSource>(std::move(*opened), *notes_);
  }

  // A fresh start removes the old partial file and creates a new one; a continued one opens what
  // is there and writes from the offset on.
  asio::awaitable<AppResult<std::unique_ptr<ChunkSink>>> open_partial(const std::string& partial,
                                                                    std::uint64_t offset) override {
    if (offset == 0) {
      auto old = co_await exists(partial);
      if (!old) co_return fail(std::move(old).error());
      // The outcome is not looked at: if the old file stays, the truncate flag below still empties
      // it.
      if (*old) co_await remove(partial);
    }
    // Continuing must not truncate, which would wipe the bytes already sent, nor create, as a
    // partial file that has vanished should fail the open.
    const std::uint32_t flags = offset > 0 ? sftp::kOpenWrite
                                           : sftp::kOpenWrite | sftp::kOpenCreate |
                                                 sftp::kOpenTruncate;
    auto opened = co_await client_->open(partial, flags);
    if (!opened) co_return fail(path_failure(*notes_, opened.error()));
    if (offset > 0) (*opened)->start_writing_at(offset);
    co_return std::make_unique<RemotePartial>(std::move(*opened), *notes_);
  }

  asio::awaitable<void> remove(const std::string& path) override { (void)co_await client_->remove(path); }

  asio::awaitable<AppResult<void>> rename_into_place(const std::string& partial, const std::string& target) override {
    // With this OpenSSH extension the server replaces the target in one step, as rename(2) does.
    if (client_->announces("posix-rename@openssh.com")) {
      auto renamed = co_await client_->posix_rename(partial, target);
      if (!renamed) co_return fail(path_failure(*notes_, renamed.error()));
      co_return AppResult<void>{};
    }
    // A plain SFTP rename may refuse a target that exists, so the old file is removed first. Until
    // the rename succeeds nothing stands at the target, and the new data is still under the
    // partial name.
    auto taken = co_await exists(target);
    if (!taken) co_return fail(std::move(taken).error());
    if (*taken) {
      auto removed = co_await client_->remove(target);
      if (!removed) co_return fail(path_failure(*notes_, removed.error()));
    }
    auto renamed = co_await client_->rename(partial, target);
    if (!renamed) co_return fail(path_failure(*notes_, renamed.error()));
    co_return AppResult<void>{};
  }

  AppError target_exists() const override { return AppError::validation("远端目标已存在，未执行覆盖"); }

 private:
  SftpClient* client_;
  TransferRunNotes* notes_;
};

}  // namespace

// The number goes before the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz". Without a dot, or
// with the dot in front as in ".bashrc", it goes at the end: ".bashrc (2)".
std::string numbered_name(std::string_view name, unsigned n) {
  const std::size_t dot = name.rfind('.');
  const std::string number = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

// The runtime is kept as a bare pointer by the endpoint and by the files it opens, so it must
// outlive them.
std::unique_ptr<TransferEndpoint> local_endpoint(AsyncRuntime& runtime) {
  return std::make_unique<LocalEndpoint>(runtime);
}

std::unique_ptr<TransferEndpoint> remote_endpoint(SftpClient& client, TransferRunNotes& notes) {
  return std::make_unique<RemoteEndpoint>(client, notes);
}

}  // namespace velkanter::transfers
