#pragma once
// The SHA-256 check of a finished transfer: the local file's digest against
// the one the server computes with sha256sum (or shasum). The remote side
// never fails the transfer; it only decides the verdict and its text.
//
// The paths never pass through the account's login shell, which may quote
// otherwise than a POSIX shell (a backslash inside single quotes is an
// escape to some): the command line is the fixed "/bin/sh", and the script
// that names the files reaches it on standard input, each path between
// single quotes. The files are fed to the tool on its standard input, so
// that it prints no name that would need reading back.

#include "core/asio.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The command line that runs remote_digest_script.
inline constexpr std::string_view kRemoteDigestCommand = "/bin/sh";
// The script for /bin/sh that prints, after a mark of its own, one line per
// path in the order given: the tool's digest line, or "-" for a file it
// could not read. A server without either tool gets nothing printed.
std::string remote_digest_script(const std::vector<std::string>& remote_paths);
// What the script's output says of each of `count` paths: its digest line,
// the empty text when the server has no tool, none when the server did not
// answer for it. Lines before the mark (what the account's start-up files
// print) are passed over.
std::vector<std::optional<std::string>> remote_digest_lines(std::string_view output, std::size_t count);

// The verdict from one digest line: its first token against the local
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
