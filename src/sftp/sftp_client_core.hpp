#pragma once
// What an SFTP client shares with its one reader task: the requests that
// wait for their replies, and the framing that cuts the channel's bytes
// into replies and hands each to the request with its id. Apart from the
// client, so that the framing and the routing can be driven with bytes
// alone (the sftp_stream fuzz target does).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sftp/sftp_client.hpp"

namespace velkanter::sftp {

// The largest reply a client takes before the server's limits are known,
// and whatever they say; anything longer means a broken stream.
inline constexpr std::uint64_t kSftpLeastReplyCap = 256 * 1024 + 1024;
inline constexpr std::uint64_t kSftpGreatestReplyCap = 16 * 1024 * 1024;

struct SftpClient::Pending {
  explicit Pending(const asio::any_io_executor& executor) : bell(executor, 1) {}
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> bell;
  std::uint32_t id = 0;
  // Written once, under the core's lock.
  std::optional<SftpResult<Reply>> outcome;
};

struct SftpClient::Core {
  Core(asio::any_io_executor executor, std::shared_ptr<ssh::SshChannel> channel)
      : executor(std::move(executor)), channel(std::move(channel)) {}

  // The lock is held for map operations only, never across an await.
  void deliver_locked(const std::shared_ptr<Pending>& pending, SftpResult<Reply> outcome);
  // Fails every waiting request and every later one with `error`.
  void break_stream(SftpError error);
  // One reply body: the version reply while the handshake waits for it,
  // else the reply for the request with its id. A reply nobody waits for
  // (its request timed out, or it was answered already) is dropped.
  void dispatch(std::string_view body);
  // Appends what the channel brought to `buffer`, hands over every whole
  // reply in it and keeps the rest; false once the stream cannot be framed
  // (it is broken then).
  bool take_framed(std::string& buffer, std::string_view arrived);

  asio::any_io_executor executor;
  std::shared_ptr<ssh::SshChannel> channel;
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Pending>> waiting;
  std::uint32_t next_id = 0;
  std::optional<SftpError> broken;
  // The version reply carries no id.
  std::shared_ptr<Pending> version_waiter;
  std::atomic<std::int64_t> reply_limit_ms{kSftpStartReplyLimit.count()};
  std::atomic<std::uint64_t> reply_cap{kSftpLeastReplyCap};
};

}  // namespace velkanter::sftp
