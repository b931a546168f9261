/*
 * Provides close-on-exec Unix stream sockets and pipes, and finds the private directory where
 * bridge sockets live. A UnixListener binds a path, accept_admitted then waits on it and puts the
 * kernel's record of each peer to the caller's predicate, and connect_unix is the matching call
 * for the other end. Descriptors sit in UniqueFd from the moment they exist, so an early return
 * closes them. Failures carry the errno of the call that failed.
 */
#include "platform/unix_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velkanter::platform {
namespace {

// Must be evaluated directly after the failing call. In a return statement the value is built
// before local descriptors are closed, so their close cannot replace it.
std::error_code errno_code() { return {errno, std::generic_category()}; }

OsResult<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Room is kept for the ending NUL: where sun_path holds 108 bytes, 107 fit and 108 are refused.
  // A shortened path would name another socket.
  if (text.size() >= sizeof(address.sun_path)) return os_fail(ENAMETOOLONG);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

uid_t socket_owner_uid() {
  if (const char* text = std::getenv("PKEXEC_UID"); text && *text) {
    unsigned long value = 0;
    const char* end = text + std::strlen(text);
    // The whole text must be a number: "1000" gives 1000, while "1000x" stops before `end` and
    // falls back to the real uid.
    const auto parsed = std::from_chars(text, end, value);
    if (parsed.ec == std::errc() && parsed.ptr == end) return static_cast<uid_t>(value);
  }
  return getuid();
}

bool is_real_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::filesystem::path socket_directory_path(uid_t uid) {
  // An empty variable counts as unset. Only the /tmp name needs the uid in it, because all users
  // share that directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / "velkanter-pty";
  }
  const std::filesystem::path user_runtime = "/run/user/" + std::to_string(uid);
  if (is_real_directory(user_runtime)) return user_runtime / "velkanter-pty";
  return "/tmp/velkanter-pty-" + std::to_string(uid);
}

// A directory anyone else could write to, or swap for a link, would let
// another user plant or read a bridge socket.
OsResult<void> check_private_directory(const std::filesystem::path& path, uid_t uid) {
  struct stat info {};
  // lstat shows a link as a link, which then fails the directory test below with ENOTDIR.
  if (::lstat(path.c_str(), &info) != 0) return os_fail(errno);
  if (!S_ISDIR(info.st_mode)) return os_fail(ENOTDIR);
  // 077 covers the bits of group and others: 0700 passes, 0750 leaves 050 and is refused.
  if (info.st_uid != uid || (info.st_mode & 077) != 0) return os_fail(EACCES);
  return {};
}

OsResult<void> make_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken more than it should; the owner needs all three.
    if (::chmod(path.c_str(), 0700) != 0) return os_fail(errno);
  } else if (errno != EEXIST) {
    // An existing entry is no failure here, and its mode is left alone; check_private_directory
    // must judge it afterwards.
    return os_fail(errno);
  }
  return {};
}

}  // namespace

OsResult<PeerCredentials> peer_credentials(int socket_fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  // The kernel recorded these when the connection was made; the peer does not send them itself.
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return os_fail(errno);
  }
  return PeerCredentials{credentials.pid, credentials.uid};
}

OsResult<std::filesystem::path> bridge_socket_directory(bool create) {
  const uid_t uid = socket_owner_uid();
  const std::filesystem::path path = socket_directory_path(uid);
  // Without `create` a missing directory comes back as ENOENT from the check below.
  if (create) {
    if (auto made = make_private_directory(path); !made) return Unexpected<std::error_code>{made.error()};
  }
  if (auto checked = check_private_directory(path, uid); !checked) {
    return Unexpected<std::error_code>{checked.error()};
  }
  return path;
}

OsResult<UnixListener> UnixListener::bind(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return Unexpected<std::error_code>{address.error()};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Unexpected<std::error_code>{errno_code()};
  // bind refuses a path that exists, so a second listener of one name fails.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    return Unexpected<std::error_code>{errno_code()};
  }
  // The path is stored only after bind succeeded. Earlier, the destructor would unlink a socket
  // that belongs to another listener; from here on, a failed listen removes our own.
  UnixListener listener;
  listener.fd_ = std::move(fd);
  listener.path_ = path;
  if (::listen(listener.fd(), 4) != 0) return Unexpected<std::error_code>{errno_code()};
  return listener;
}

// The source's path is emptied explicitly, since a moved-from path may keep its text and its
// destructor would then unlink the live socket.
UnixListener::UnixListener(UnixListener&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

UnixListener& UnixListener::operator=(UnixListener&& other) noexcept {
  // Without this test, self-assignment would remove the socket it is meant to keep.
  if (this != &other) {
    remove_path();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

UnixListener::~UnixListener() { remove_path(); }

void UnixListener::remove_path() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  fd_.reset();
}

OsResult<AcceptOutcome> accept_admitted(const UnixListener& listener,
                                        std::chrono::steady_clock::time_point deadline,
                                        const std::function<bool(const PeerCredentials&)>& admit,
                                        int wake_fd) {
  using namespace std::chrono;
  for (;;) {
    // Recomputed on each pass, so signals and refused peers do not extend the deadline.
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return AcceptOutcome{AcceptStop::TimedOut, {}};
    pollfd watched[2] = {{listener.fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // The cast cuts fractions, so one is added: 5.7 ms left becomes a wait of 6 ms, not 5 followed
    // by a needless extra pass.
    const int ready = ::poll(watched, wake_fd >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Unexpected<std::error_code>{errno_code()};
    }
    // A connection already queued wins over the wake: a child may connect
    // and end before it is accepted, and its frames still wait to be read.
    if (watched[0].revents == 0) {
      if (wake_fd >= 0 && watched[1].revents != 0) return AcceptOutcome{AcceptStop::Woken, {}};
      // A poll that timed out also comes here; the next pass finds no time left and reports
      // TimedOut.
      continue;
    }
    UniqueFd peer(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid()) {
      // These concern one attempt or one peer that has already gone, not the listener.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return Unexpected<std::error_code>{errno_code()};
    }
    const auto credentials = peer_credentials(peer.get());
    // A peer whose credentials cannot be read is treated as refused; `peer` closes it at the end
    // of the pass.
    if (credentials && admit(*credentials)) return AcceptOutcome{AcceptStop::Accepted, std::move(peer)};
  }
}

OsResult<UniqueFd> connect_unix(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return Unexpected<std::error_code>{address.error()};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Unexpected<std::error_code>{errno_code()};
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
      return fd;
    }
    // Only an interrupted call is repeated. A missing or refusing listener is reported at once,
    // and waiting for one is up to the caller.
    if (errno != EINTR) return Unexpected<std::error_code>{errno_code()};
  }
}

OsResult<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  // The flag is set as the pipe is created, so a fork and exec on another thread cannot inherit
  // the ends in between.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Unexpected<std::error_code>{errno_code()};
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace velkanter::platform
