#pragma once
// Our SFTP version 3 client over one SSH session channel on which the "sftp"
// subsystem runs.
//
// One reader task takes the replies off the channel and hands each to the
// request with its id, so any number of tasks may send requests on one
// client at once; they wait on their own replies, each under the client's
// reply time limit. A reply that comes after its request gave up is
// dropped. Anything that breaks the stream itself (a closed channel, a
// reply that cannot be framed) fails every waiting request and every later
// one: a client is never repaired, the session opens a new one.
//
// Open files are byte streams: reads and writes go on at a running offset,
// while the client keeps several requests in flight underneath (read-ahead
// and write-behind), so one transfer is not bound by the round trip.

#include "core/asio.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "sftp/sftp_wire.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::sftp {

// The client's description of a failure, shown after "SFTP 错误：".
struct SftpError {
  // The server's status code when the server answered with a status.
  std::optional<std::uint32_t> status;
  std::string text;

  bool is_no_such_file() const { return status == kNoSuchFile; }

  static SftpError from_status(const StatusReply& reply);
  static SftpError io(std::string description) { return {std::nullopt, "I/O: " + std::move(description)}; }
  static SftpError timeout() { return {std::nullopt, "Timeout"}; }
  static SftpError unexpected_packet() { return {std::nullopt, "Unexpected packet"}; }
  static SftpError limit_exceeded(std::string description) {
    return {std::nullopt, "Limit exceeded: " + std::move(description)};
  }
};

template <class T>
using SftpResult = Result<T, SftpError>;

// The conversion every remote file command uses for requests made by path.
inline AppError sftp_error_to_app_error(const SftpError& error) { return AppError::sftp(error.text); }
// For failures on an open file used as a byte stream.
inline AppError sftp_stream_error(const SftpError& error) { return AppError::io(error.text); }

// The most entries one listing takes from the server.
inline constexpr std::size_t kSftpDirectoryEntryLimit = 200000;

inline constexpr std::chrono::milliseconds kSftpStartReplyLimit{10000};
inline constexpr std::chrono::milliseconds kSftpReplyLimit{30000};

class SftpFile;

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  // One request on the wire, waiting for its reply.
  struct Pending;
  // What the client shares with its reader task; internal.
  struct Core;

  // Sends the version request (no extensions) and, when the server
  // announces "limits@openssh.com" with "1", asks for its limits; each
  // waits at most `start_limit`. The reply limit afterwards is the same
  // until set_reply_time_limit changes it.
  static asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> start(
      asio::any_io_executor executor, std::shared_ptr<ssh::SshChannel> channel,
      std::chrono::milliseconds start_limit = kSftpStartReplyLimit);

  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;
  // Fails what still waits and closes the channel.
  ~SftpClient();

  // Where the client's reader runs and its replies are handed over; a
  // stream that runs here too waits for its replies without changing
  // threads.
  const asio::any_io_executor& executor() const { return executor_; }

  void set_reply_time_limit(std::chrono::milliseconds limit);
  std::chrono::milliseconds reply_time_limit() const;
  const std::optional<ServerLimits>& limits() const { return limits_; }
  bool announces(std::string_view extension) const;
  // Whether the stream itself broke (the channel closed, a reply could not
  // be framed): every request from now on fails.
  bool broken() const;

  // Requests by path; each waits for its own reply.
  asio::awaitable<SftpResult<Attributes>> stat(std::string path);
  asio::awaitable<SftpResult<Attributes>> lstat(std::string path);
  asio::awaitable<SftpResult<void>> setstat(std::string path, Attributes attributes);
  // The first name of the server's answer; "no file" when it has none.
  asio::awaitable<SftpResult<std::string>> realpath(std::string path);
  asio::awaitable<SftpResult<void>> mkdir(std::string path, Attributes attributes = {});
  asio::awaitable<SftpResult<void>> rmdir(std::string path);
  asio::awaitable<SftpResult<void>> remove(std::string path);
  // The plain version 3 rename.
  asio::awaitable<SftpResult<void>> rename(std::string old_path, std::string new_path);
  // posix-rename@openssh.com when the server announced it, which replaces
  // an existing target; otherwise the plain rename.
  asio::awaitable<SftpResult<void>> posix_rename(std::string old_path, std::string new_path);
  // The whole listing, in the order the server sent it: open, read until
  // the end, close. A failed read closes the handle without waiting; so
  // does a read that answers no names, and one that would take the listing
  // past kSftpDirectoryEntryLimit entries.
  asio::awaitable<SftpResult<std::vector<NameEntry>>> read_directory(std::string path);
  asio::awaitable<SftpResult<std::unique_ptr<SftpFile>>> open(std::string path, std::uint32_t flags,
                                                              Attributes attributes = {});

  // Wire sizes: what one read or write request carries.
  std::size_t read_chunk() const { return read_chunk_; }
  std::size_t write_chunk() const { return write_chunk_; }

  // The low level, used by SftpFile: `body` is what follows the request id.
  asio::awaitable<SftpResult<std::shared_ptr<Pending>>> send(PacketType type, std::string body);
  // Several requests of one type in one write to the channel.
  asio::awaitable<SftpResult<std::vector<std::shared_ptr<Pending>>>> send_all(PacketType type,
                                                                             std::vector<std::string> bodies);
  asio::awaitable<SftpResult<Reply>> wait(std::shared_ptr<Pending> pending);
  asio::awaitable<SftpResult<Reply>> exchange(PacketType type, std::string body);
  // The reply, when it comes, goes nowhere.
  void forget(const std::shared_ptr<Pending>& pending);
  // Sends without waiting for the answer (closing a handle after a failure).
  void send_and_forget(PacketType type, std::string body);

 private:
  SftpClient(asio::any_io_executor executor, std::shared_ptr<Core> core);

  asio::awaitable<SftpResult<void>> exchange_status(PacketType type, std::string body);
  asio::awaitable<SftpResult<Attributes>> attributes_request(PacketType type, std::string path);
  asio::awaitable<SftpResult<void>> handshake();

  asio::any_io_executor executor_;
  std::shared_ptr<Core> core_;
  std::vector<std::pair<std::string, std::string>> extensions_;
  std::optional<ServerLimits> limits_;
  std::size_t read_chunk_ = 32768;
  std::size_t write_chunk_ = 32768;
  std::uint64_t max_request_ = 34000;
};

// One open remote file. Reads and writes are sequential from offset 0; the
// client keeps requests in flight underneath. Dropped without close(), the
// handle is closed without waiting for the answer.
class SftpFile {
 public:
  SftpFile(std::shared_ptr<SftpClient> client, std::string handle);
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;
  ~SftpFile();

  // At most `max` bytes from the running offset; empty at the end of the
  // file.
  asio::awaitable<SftpResult<std::string>> read(std::size_t max);
  // Keeps read-ahead from asking past this offset (for callers that stop
  // reading there anyway).
  void limit_read_ahead(std::uint64_t end) { read_ahead_end_ = end; }

  // Hands every byte to the client at the running offset. A write the
  // server refused is reported by this call or a later one, at the latest
  // by close().
  asio::awaitable<SftpResult<void>> write(std::string bytes);
  // Waits for every outstanding write, then closes the handle and waits for
  // the server's answer.
  asio::awaitable<SftpResult<void>> close();
  // FSETSTAT on the open handle.
  asio::awaitable<SftpResult<void>> set_attributes(Attributes attributes);

  std::uint64_t offset() const { return write_offset_; }

  // Start the running offsets elsewhere than 0 (continuing a file); only
  // before the first read or write.
  void start_reading_at(std::uint64_t offset) { next_read_offset_ = offset; }
  void start_writing_at(std::uint64_t offset) { write_offset_ = offset; }

 private:
  struct InFlight {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::shared_ptr<SftpClient::Pending> pending;
  };

  asio::awaitable<SftpResult<void>> fill_read_ahead();
  asio::awaitable<SftpResult<void>> settle_oldest_write();
  void drop_reads();
  std::size_t window(std::size_t chunk) const;

  std::shared_ptr<SftpClient> client_;
  std::string handle_;
  bool closed_ = false;
  // Reading.
  std::deque<InFlight> reads_;
  // Reads in flight start at one and double with every full reply, up to
  // the window: a small file costs a request or two, not a window's worth
  // answered at its end.
  std::size_t read_window_ = 1;
  std::uint64_t next_read_offset_ = 0;
  std::uint64_t read_ahead_end_ = UINT64_MAX;
  std::string buffered_;
  std::size_t buffered_at_ = 0;
  bool end_seen_ = false;
  // Writing.
  std::deque<InFlight> writes_;
  std::uint64_t write_offset_ = 0;
  std::optional<SftpError> write_failure_;
};

}  // namespace velkanter::sftp
