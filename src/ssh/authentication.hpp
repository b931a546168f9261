#pragma once
// User authentication of a connection whose host key was already accepted:
// exactly the one method the profile names, tried once.

#include "core/asio.hpp"

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "ssh/ssh_connection.hpp"
#include "store/connections.hpp"

namespace velkanter::ssh {

// For a password profile `password` is the password; for a key profile it is
// the key's passphrase (absent or empty: none). The key file is read anew on
// every call and dropped afterwards.
// Failures: Credential "密码未保存或无法读取" (password profile, no password);
// Validation "私钥路径为空"; the key reader's errors (Credential
// "私钥读取失败：…", PassphraseRequired, PassphraseInvalid);
// AuthenticationFailed when the server refuses, partial success included;
// the mapped library error when the connection fails.
asio::awaitable<AppResult<void>> authenticate_client(std::shared_ptr<SshConnection> connection,
                                                     store::ConnectionProfile profile,
                                                     std::optional<std::string> password);

}  // namespace velkanter::ssh
