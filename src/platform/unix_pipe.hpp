#pragma once
// Descriptors and Unix stream sockets. A pair of sockets in a private
// directory carries what the elevated terminal sends between the main process
// and its bridge child; both peers name the other by its credentials.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace velkanter::platform {

template <class T>
using OsResult = Result<T, std::error_code>;

inline Unexpected<std::error_code> os_fail(int error) {
  return {std::error_code(error, std::generic_category())};
}

// Owns one descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short and interrupted writes. A write that
// accepts nothing is an error. Sockets are written without SIGPIPE.
OsResult<void> write_all(int fd, std::span<const std::byte> bytes);

struct ReadExactOutcome {
  // How many bytes arrived before the end of the stream (== wanted: all).
  std::size_t received = 0;
};
// Reads until `buffer` is full or the stream ends, retrying interrupted
// reads; a failed read is the error.
OsResult<ReadExactOutcome> read_exact(int fd, std::span<std::byte> buffer);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
OsResult<PeerCredentials> peer_credentials(int socket_fd);

// The private directory of the bridge sockets, created 0700 on first use:
// "velkanter-pty" in XDG_RUNTIME_DIR, else in /run/user/<uid>, else
// /tmp/velkanter-pty-<uid>. The uid is PKEXEC_UID when set, so that a child
// elevated by pkexec (which clears the environment) finds its user's sockets.
// The directory must be a real directory of that user with no access for
// others. Only the side that listens creates it: a child elevated by hand
// must not leave a root-owned directory in the user's way.
OsResult<std::filesystem::path> bridge_socket_directory(bool create = true);

// A listening stream socket bound to a path that must not exist yet; the
// path is removed when the listener is destroyed.
class UnixListener {
 public:
  static OsResult<UnixListener> bind(const std::filesystem::path& path);

  UnixListener() = default;
  UnixListener(UnixListener&& other) noexcept;
  UnixListener& operator=(UnixListener&& other) noexcept;
  ~UnixListener();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  void remove_path();

  UniqueFd fd_;
  std::filesystem::path path_;
};

enum class AcceptStop { Accepted, TimedOut, Woken };
struct AcceptOutcome {
  AcceptStop stop = AcceptStop::TimedOut;
  UniqueFd peer;
};
// Accepts connections until one passes `admit` (others are closed at once),
// the deadline passes, or `wake_fd` (when not -1) becomes readable.
OsResult<AcceptOutcome> accept_admitted(const UnixListener& listener,
                                        std::chrono::steady_clock::time_point deadline,
                                        const std::function<bool(const PeerCredentials&)>& admit,
                                        int wake_fd = -1);

// One connection attempt; the error is the system's.
OsResult<UniqueFd> connect_unix(const std::filesystem::path& path);

// A close-on-exec pipe: [0] reads, [1] writes.
OsResult<std::pair<UniqueFd, UniqueFd>> make_pipe();

}  // namespace velkanter::platform
