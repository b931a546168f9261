/*
 * Turns raw channel bytes into replies and settles the requests waiting for them. Bytes gather in
 * the caller's buffer until a length prefix and its whole body are there, then the body is routed
 * by id. The mutex is not recursive and both routing and breaking take it, so the framing loop
 * calls them without holding it.
 */
#include "sftp/sftp_client_core.hpp"

namespace velkanter::sftp {

void SftpClient::Core::deliver_locked(const std::shared_ptr<Pending>& pending, SftpResult<Reply> outcome) {
  // The first outcome stands; a second delivery neither replaces it nor rings again.
  if (pending->outcome) return;
  pending->outcome.emplace(std::move(outcome));
  pending->bell.try_send(asio::error_code{}, true);
}

void SftpClient::Core::break_stream(SftpError error) {
  std::lock_guard lock(mutex);
  if (!broken) broken = error;
  for (auto& [id, pending] : waiting) deliver_locked(pending, unexpected(error));
  waiting.clear();
  if (version_waiter) deliver_locked(version_waiter, unexpected(error));
  version_waiter.reset();
}

void SftpClient::Core::dispatch(std::string_view body) {
  std::lock_guard lock(mutex);
  if (version_waiter) {
    Reply version;
    version.type = PacketType::Version;
    version.data = std::string(body);
    deliver_locked(version_waiter, std::move(version));
    version_waiter.reset();
    return;
  }
  auto reply = parse_reply(body);
  if (body.size() < 5) return;
  const std::uint32_t id = read_length(body.substr(1));
  const auto found = waiting.find(id);
  if (found == waiting.end()) return;
  std::shared_ptr<Pending> pending = found->second;
  waiting.erase(found);
  if (reply) {
    deliver_locked(pending, std::move(*reply));
  } else {
    // The id was readable, so only this request fails and the stream goes on.
    deliver_locked(pending, unexpected(SftpError::io("malformed reply")));
  }
}

bool SftpClient::Core::take_framed(std::string& buffer, std::string_view arrived) {
  buffer.append(arrived);
  std::size_t at = 0;
  while (buffer.size() - at >= 4) {
    const std::uint32_t length = read_length(std::string_view(buffer).substr(at));
    const std::uint64_t cap = reply_cap.load();
    if (length > cap || length < 5) {
      break_stream(SftpError::io(length < 5 ? "reply too short to frame"
                                            : "reply of " + std::to_string(length) +
                                                  " bytes is longer than the " + std::to_string(cap) +
                                                  " this client takes"));
      return false;
    }
    // With 10 bytes announced and 6 arrived, prefix and part stay buffered for the next call.
    if (buffer.size() - at - 4 < length) break;
    dispatch(std::string_view(buffer).substr(at + 4, length));
    at += 4 + length;
  }
  // Erased only after the loop, because dispatch reads views into the buffer.
  buffer.erase(0, at);
  return true;
}

}  // namespace velkanter::sftp
