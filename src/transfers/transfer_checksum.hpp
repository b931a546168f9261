#pragma once
// The SHA-256 check of a finished transfer: the local file's digest against
// the one the server computes with sha256sum (or shasum). The remote side
// never fails the transfer; it only decides the verdict and its text.
//
// The paths never pass through the account's login shell, which may quote
// otherwise than a POSIX shell (a backslash inside single quotes is an
// escape to some): the command line is the fixed "/bin/sh", and the script
// that names the files reaches it on standard input, each path between
// single quotes. The session's finished transfers that wait for the server
// are verified together, by one command and one run of the tool, since a
// command costs a login shell's start while a small file's digest costs
// next to nothing.

#include "core/asio.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::transfers {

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
// could not read. A server without either tool gets nothing printed. One
// run of the tool digests all the paths; when any of them fails, each is
// digested on its own, fed on standard input. A path holding a line break
// always is, since not every tool escapes it in the name it prints.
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

asio::awaitable<ChecksumVerdict> verify_remote_checksum(const sessions::SessionRegistry& sessions, std::string session_id,
                                                        std::string remote_path, std::string local_digest);

// A batch of one session's waiting files goes no further than this much
// script, well inside what a server takes as one command's arguments, and
// this much content, so that its digests end well inside the runner's
// time limit. A first file past either still goes, alone.
inline constexpr std::size_t kDigestScriptLimit = 64 * 1024;
inline constexpr std::uint64_t kDigestBatchBytes = 256ull * 1024 * 1024;

// The files of one session that wait for the server's digests. Whoever asks
// while no command runs asks for all that wait, within the bounds above;
// those that come meanwhile wait for the next command, which the first of
// them runs. Nothing is held across the command.
class RemoteDigestLine {
 public:
  // The file's digest line as remote_digest_lines gives it, or none when
  // the server could not be asked. `size` counts against the batch's bound.
  asio::awaitable<std::optional<std::string>> ask(const sessions::SessionRegistry& sessions, std::string session_id,
                                                  std::string remote_path, std::uint64_t size);
  // Files that wait for a command to be run, not counting those under way.
  std::size_t waiting() const;

 private:
  // What a waiting file gets: its line, or the turn to run the next command.
  struct Delivery {
    bool turn = false;
    std::optional<std::string> line;
  };
  using Bell = asio::experimental::concurrent_channel<void(asio::error_code, Delivery)>;
  struct Request {
    std::string path;
    std::uint64_t size = 0;
    std::shared_ptr<Bell> bell;
  };

  std::vector<Request> take_batch();
  // Rings every request of the batch but the asker's, then hands the turn
  // on, or ends it when nothing waits.
  void deliver(std::vector<Request>& batch, std::vector<std::optional<std::string>>& lines);

  mutable std::mutex mutex_;  // "校验排队锁"
  std::deque<Request> waiting_;
  bool asking_ = false;
};

// The check of a finished transfer: the local digest is computed while the
// server computes its own, so the check costs about one digest's time, not
// two. A local digest that fails is the error; the server only decides the
// verdict.
asio::awaitable<AppResult<ChecksumVerdict>> check_transfer_checksum(RemoteDigestLine& line,
                                                                    const sessions::SessionRegistry& sessions,
                                                                    std::string session_id, std::string local_path,
                                                                    std::string remote_path, std::uint64_t size);

}  // namespace velkanter::transfers
