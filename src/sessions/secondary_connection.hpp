#pragma once
// A second, independent connection to a session's server for monitoring and
// operations, so that their commands never compete with the shell. It
// trusts exactly the key the session was opened with and logs in with the
// session's own profile and password.

#include "core/asio.hpp"

#include <chrono>
#include <memory>

#include "core/app_error.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::sessions {

struct SshSession;

inline constexpr std::chrono::milliseconds kSecondaryConnectLimit{8000};
inline constexpr std::chrono::seconds kSecondaryKeepalive{15};
inline constexpr std::chrono::seconds kSecondaryInactivityLimit{30};

// The authenticated connection; the session is not changed.
// Failures: Ssh "资源监控连接超时"; Ssh "资源监控连接失败：" followed by the
// display text of the connect failure (a changed host key included); the
// authentication errors unchanged.
asio::awaitable<AppResult<std::shared_ptr<ssh::SshConnection>>> connect_secondary_client(
    asio::any_io_executor executor, std::shared_ptr<SshSession> session,
    std::chrono::milliseconds time_limit = kSecondaryConnectLimit);

}  // namespace velkanter::sessions
