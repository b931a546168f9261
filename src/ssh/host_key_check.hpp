#pragma once
// The server's host key as text, its fingerprint, and the one trust decision
// of a terminal or secondary connection: the key must equal the trusted text.

#include <libssh/libssh.h>

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::ssh {

// "<algorithm> <base64 of the key blob>", no comment; an RSA key is always
// "ssh-rsa". Failure: Ssh "主机密钥格式错误：<reason>".
AppResult<std::string> server_key_text(ssh_key key);

// "SHA256:" and the unpadded standard base64 of the SHA-256 of the key blob.
std::string blob_fingerprint(std::string_view blob);
AppResult<std::string> key_fingerprint(ssh_key key);

// The fingerprint of a key given in OpenSSH text form (a comment is
// allowed). Failure: the key reader's reason, as text.
Result<std::string, std::string> key_text_fingerprint(const std::string& key_text);

// Accepts the server key only when its text equals `confirmed_key` byte for
// byte. Failures: Ssh "主机密钥格式错误：…" when the key cannot be written as
// text; Ssh "服务器返回了不一致的主机公钥" for any difference, an empty
// trusted text included.
AppResult<void> verify_server_key(ssh_key server_key, const std::string& confirmed_key);

// The check for SshConnection::connect.
HostKeyCheck trusted_key_check(std::string confirmed_key);

// The host-key algorithms to offer so that a server holding keys of several
// types presents the one of the trusted key's type; empty (libssh's list)
// when the trusted text names no known type.
std::string host_key_algorithms_for(std::string_view trusted_key_text);

}  // namespace velkanter::ssh
