#pragma once
// Runs one shell command line on a session's server, over the session's
// secondary connection, and answers its standard output. The line is sent
// as it is: callers build it from fixed texts and checked values only.

#include "core/asio.hpp"

#include <chrono>
#include <cstddef>
#include <string>

#include "core/app_error.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

inline constexpr std::chrono::seconds kOpsOutputLimit{15};
inline constexpr std::size_t kOpsStdoutCap = 2 * 1024 * 1024;
inline constexpr std::size_t kOpsStderrCap = 32 * 1024;

// The answer is the standard output (decoded with U+FFFD for invalid UTF-8,
// not trimmed), except for a command that exited non-zero and wrote nothing
// to standard output: then the empty text when it wrote nothing at all,
// else Ssh with its trimmed standard error. Standard output beyond 2 MiB
// ends the reading without failing; standard error beyond 32 KiB is
// dropped chunk by chunk.
//
// Reading goes on after EOF until the channel closes, since the exit status
// may come after it; the 15 s limit ("远程命令执行超时") covers all of it.
// A connection that no longer opens a channel is replaced once; the slot is
// never emptied. Failures: SessionNotFound; connect_secondary_client's
// errors; the mapped library error; the reply texts under the label
// "命令执行".
asio::awaitable<AppResult<std::string>> run_ops_command(const sessions::SessionRegistry& sessions, std::string session_id,
                                                        std::string command);
// The same with `input` written to the command's standard input, which then
// ends: for what must not pass through the account's login shell, whose
// quoting rules are not known.
asio::awaitable<AppResult<std::string>> run_ops_command(const sessions::SessionRegistry& sessions, std::string session_id,
                                                        std::string command, std::string input);

}  // namespace velkanter::ops
