#pragma once
// The SFTP client of a session: opened on first use on a new channel of the
// session's connection, then kept in the session's slot and shared by every
// file operation and transfer. And the check every remote path passes
// before it reaches the server.

#include "core/asio.hpp"

#include <memory>
#include <string_view>

#include "core/app_error.hpp"
#include "sftp/sftp_client.hpp"

namespace velkanter::sessions {

struct SshSession;
class SessionRegistry;

// "远端路径无效" for an empty path, a NUL byte or a ".." component; a path
// that passes is used exactly as given.
AppResult<void> validate_remote_path(std::string_view path);

// The stored client, or a new one when the slot is empty or its client's
// stream has broken: the slot lock is held from the check to the store, so
// concurrent first uses open one channel. A failure leaves the slot empty;
// the next call tries again.
asio::awaitable<AppResult<std::shared_ptr<sftp::SftpClient>>> ensure_sftp_session(std::shared_ptr<SshSession> session);

// Looks the session up, then ensure_sftp_session.
asio::awaitable<AppResult<std::shared_ptr<sftp::SftpClient>>> sftp_for_session(const SessionRegistry& sessions,
                                                                         std::string_view session_id);

// Empties the slot, so that the next use opens a new channel; holders of
// the old client keep it.
asio::awaitable<void> drop_sftp_session(std::shared_ptr<SshSession> session);

}  // namespace velkanter::sessions
