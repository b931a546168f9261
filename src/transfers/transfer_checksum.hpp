#pragma once
// The SHA-256 check of a finished transfer: the local file's digest against
// the one the server computes with sha256sum (or shasum). The remote side
// never fails the transfer; it only decides the verdict and its text.

#include "core/asio.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter {

class SessionRegistry;

struct ChecksumVerdict {
  std::optional<bool> verified;
  std::string detail;

  bool operator==(const ChecksumVerdict&) const = default;
};

// 64 lower-case hexadecimal digits, read in 64 KiB pieces; Io on failure.
AppResult<std::string> file_sha256(const std::string& path);
// The same off the runtime's workers.
asio::awaitable<AppResult<std::string>> local_file_sha256(std::string path);

// The remote command line, or none for a path that no login shell can be
// trusted to read the same way (a backslash or a control character).
std::optional<std::string> remote_checksum_command(std::string_view remote_path);

// The verdict from the command's output: its first token against the local
// digest.
ChecksumVerdict checksum_verdict(std::string_view output, std::string_view local_digest);
// The verdict when the server could not be asked.
ChecksumVerdict unasked_verdict(std::string_view local_digest);

asio::awaitable<ChecksumVerdict> verify_remote_checksum(const SessionRegistry& sessions, std::string session_id,
                                                        std::string remote_path, std::string local_digest);

// The check of a finished transfer: the local digest is computed while the
// server computes its own, so the check costs about one digest's time, not
// two. A local digest that fails is the error; the server only decides the
// verdict.
asio::awaitable<AppResult<ChecksumVerdict>> check_transfer_checksum(const SessionRegistry& sessions,
                                                                    std::string session_id, std::string local_path,
                                                                    std::string remote_path);

}  // namespace velkanter
