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
#include "platform/descriptor.hpp"

namespace velkanter::platform {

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
