#include "sessions/sftp_session.hpp"

#include "sessions/session_registry.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter::sessions {

AppResult<void> validate_remote_path(std::string_view path) {
  const AppError invalid = AppError::validation("远端路径无效");
  if (path.empty() || path.find('\0') != std::string_view::npos) return fail(invalid);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (component == "..") return fail(invalid);
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

namespace {

// What the server may send ahead on the SFTP channel: the read-ahead of a
// download over a long link, and a little more.
constexpr std::uint32_t kSftpReceiveWindow = 8 * 1024 * 1024;

asio::awaitable<AppResult<std::shared_ptr<sftp::SftpClient>>> open_sftp_client(SshSession& session) {
  std::shared_ptr<ssh::SshChannel> channel;
  {
    auto connection = co_await session.connection->lock();
    if (!*connection) co_return fail(map_ssh_error(ssh::SshFailure::ended()));
    auto opened = co_await (*connection)->open_session_channel();
    if (!opened) co_return fail(std::move(opened).error());
    channel = std::move(*opened);
  }
  if (auto started = co_await channel->request_subsystem("sftp", "SFTP"); !started) {
    co_return fail(std::move(started).error());
  }
  co_await channel->widen_receive_window(kSftpReceiveWindow);
  // The client lives on its connection's strand, where the channel's bytes
  // come and go, so that a request and its reply do not cross threads.
  asio::any_io_executor strand = channel->connection()->strand();
  auto client = co_await sftp::SftpClient::start(std::move(strand), channel, sftp::kSftpStartReplyLimit);
  if (!client) co_return fail(sftp_error_to_app_error(client.error()));
  (*client)->set_reply_time_limit(sftp::kSftpReplyLimit);
  co_return std::move(*client);
}

}  // namespace

asio::awaitable<AppResult<std::shared_ptr<sftp::SftpClient>>> ensure_sftp_session(std::shared_ptr<SshSession> session) {
  auto slot = co_await session->sftp.lock();
  if (*slot && !(*slot)->broken()) co_return *slot;
  // A client whose stream broke fails every request for good; one on a new
  // channel takes its place (and, when the connection itself is gone, the
  // caller learns that instead).
  slot->reset();
  auto opened = co_await open_sftp_client(*session);
  if (!opened) co_return fail(std::move(opened).error());
  *slot = *opened;
  co_return std::move(*opened);
}

asio::awaitable<AppResult<std::shared_ptr<sftp::SftpClient>>> sftp_for_session(const SessionRegistry& sessions,
                                                                         std::string_view session_id) {
  auto session = get_session(sessions, session_id);
  if (!session) co_return fail(std::move(session).error());
  co_return co_await ensure_sftp_session(std::move(*session));
}

asio::awaitable<void> drop_sftp_session(std::shared_ptr<SshSession> session) {
  auto slot = co_await session->sftp.lock();
  slot->reset();
}

}  // namespace velkanter::sessions
