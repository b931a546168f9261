#pragma once
// The two ends a file transfer runs between, the local disk and a session's
// server, as the one transfer plan (transfer_bodies.cpp) sees them: what it
// asks of a source and of a target, whichever end each is. Every step on the
// local disk runs on the runtime's file threads, never on a worker or the
// connection's strand; a step on the server goes through its SFTP client.

#include "core/asio.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "sftp/sftp_client.hpp"
#include "transfers/transfer_worker.hpp"

namespace velkanter::transfers {

// 64 KiB: what the plan moves between a pause or cancel check and the next.
inline constexpr std::size_t kTransferChunkBytes = 65536;

// The open source file, read from its starting offset on.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk; empty at the end of the file.
  virtual asio::awaitable<AppResult<std::string>> next_chunk() = 0;
  // Closes the file after the whole of it was read; a failure changes nothing.
  virtual asio::awaitable<void> close() = 0;
};

// The open partial file, written from its starting offset on.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual asio::awaitable<AppResult<void>> append(std::string chunk) = 0;
  // Everything appended is in the file, or the first failure.
  virtual asio::awaitable<AppResult<void>> flush() = 0;
  // Waits for any write still under way; nothing may be appended after.
  virtual asio::awaitable<AppResult<void>> settle() = 0;
  // Closes the file, answering the close's own failure.
  virtual asio::awaitable<AppResult<void>> close() = 0;
};

class TransferEndpoint {
 public:
  virtual ~TransferEndpoint() = default;
  // The size of the file to send; anything but a regular file is refused.
  virtual asio::awaitable<AppResult<std::uint64_t>> source_size(const std::string& path) = 0;
  virtual asio::awaitable<AppResult<bool>> exists(const std::string& path) = 0;
  // "<stem> (n)<.ext>" beside `path`, for the first n not taken.
  virtual asio::awaitable<AppResult<std::string>> free_name(const std::string& path) = 0;
  // Makes the folders a target goes into, where this end makes them.
  virtual asio::awaitable<AppResult<void>> prepare_target(const std::string& path) = 0;
  // The length of a partial file to continue: none when there is none.
  virtual asio::awaitable<AppResult<std::optional<std::uint64_t>>> partial_length(const std::string& partial) = 0;
  virtual asio::awaitable<AppResult<std::unique_ptr<ChunkSource>>> open_source(const std::string& path,
                                                                             std::uint64_t offset) = 0;
  // Continued at `offset`, or made empty when it is 0.
  virtual asio::awaitable<AppResult<std::unique_ptr<ChunkSink>>> open_partial(const std::string& partial,
                                                                            std::uint64_t offset) = 0;
  // Removes a file; a failure changes nothing.
  virtual asio::awaitable<void> remove(const std::string& path) = 0;
  // Replaces `target` with the finished partial file.
  virtual asio::awaitable<AppResult<void>> rename_into_place(const std::string& partial,
                                                             const std::string& target) = 0;
  // What a target that stands already meets when the policy is to ask.
  virtual AppError target_exists() const = 0;
};

std::unique_ptr<TransferEndpoint> local_endpoint(AsyncRuntime& runtime);
// The requests whose failure broke the channel are marked in `notes`.
std::unique_ptr<TransferEndpoint> remote_endpoint(sftp::SftpClient& client, TransferRunNotes& notes);

}  // namespace velkanter::transfers
