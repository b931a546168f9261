#include "single_instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/descriptor.hpp"
#include "platform/files.hpp"

namespace velkanter::single_instance {
namespace {

using platform::UniqueFd;

// False when the path does not fit a socket address.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// One attempt: connect to the first instance's socket and send the request.
bool deliver_show_request(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!fill_address(path, address)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  return platform::write_all(fd.get(), std::string(kShowMainWindowMessage) + "\n").has_value();
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == ::getuid();
}

// Reads the request line; a client that stalls is given up on, so that it
// cannot hold the listener.
std::string read_request(int fd) {
  constexpr std::size_t kLimit = 256;
  constexpr int kStallMilliseconds = 500;
  std::string text;
  char buffer[kLimit];
  while (text.size() < kLimit) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kStallMilliseconds);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = ::recv(fd, buffer, kLimit - text.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string::npos) break;
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::filesystem::path lock_path(const std::filesystem::path& directory) {
  return directory / (std::string(kGuardName) + ".lock");
}

std::filesystem::path socket_path(const std::filesystem::path& directory) {
  return directory / kSocketName;
}

Acquisition acquire_single_instance(const std::filesystem::path& directory) {
  if (platform::create_private_directories(directory)) return {};
  UniqueFd fd(::open(lock_path(directory).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return {};
  // The lock belongs to the open file, so the system drops it with the
  // process however that ends.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return {true, InstanceLock(std::move(fd))};
}

bool hand_over_to_primary(const std::filesystem::path& directory) {
  const std::filesystem::path path = socket_path(directory);
  const auto deadline = std::chrono::steady_clock::now() + kHandOverDeadline;
  for (;;) {
    if (deliver_show_request(path)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kHandOverRetry);
  }
}

struct PrimaryInstanceListener::Impl {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  UniqueFd listening;
  UniqueFd wake;
  std::function<void()> show_main_window;
  std::thread thread;

  void serve() {
    for (;;) {
      pollfd ready[2] = {{listening.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      if ((ready[0].revents & POLLIN) == 0) continue;
      UniqueFd client(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) {
        // Out of descriptors or the like: do not spin on a socket that stays ready.
        if (errno != EINTR && errno != EAGAIN) std::this_thread::sleep_for(kHandOverRetry);
        continue;
      }
      if (!peer_is_this_user(client.get())) continue;
      if (read_request(client.get()) != kShowMainWindowMessage) continue;
      if (show_main_window) show_main_window();
    }
  }

  bool socket_file_is_ours() const {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
  }
};

PrimaryInstanceListener::PrimaryInstanceListener(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

std::unique_ptr<PrimaryInstanceListener> PrimaryInstanceListener::start(
    const std::filesystem::path& directory, std::function<void()> show_main_window) {
  auto impl = std::make_unique<Impl>();
  impl->path = socket_path(directory);
  impl->show_main_window = std::move(show_main_window);
  sockaddr_un address{};
  if (!fill_address(impl->path, address)) return nullptr;
  impl->listening.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (impl->listening.get() < 0) return nullptr;
  // Only the lock holder starts a listener, so a socket file left here is a
  // dead instance's (or a relaunched one's predecessor's) and may go.
  ::unlink(impl->path.c_str());
  if (::bind(impl->listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  struct stat info{};
  if (::chmod(impl->path.c_str(), 0600) != 0 || ::lstat(impl->path.c_str(), &info) != 0 ||
      ::listen(impl->listening.get(), 8) != 0) {
    ::unlink(impl->path.c_str());
    return nullptr;
  }
  impl->device = info.st_dev;
  impl->inode = info.st_ino;
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (impl->wake.get() < 0) {
    ::unlink(impl->path.c_str());
    return nullptr;
  }
  Impl* serving = impl.get();
  impl->thread = std::thread([serving] { serving->serve(); });
  return std::unique_ptr<PrimaryInstanceListener>(new PrimaryInstanceListener(std::move(impl)));
}

PrimaryInstanceListener::~PrimaryInstanceListener() {
  // An eventfd write of 1 only fails on a signal; overflow cannot happen.
  const std::uint64_t one = 1;
  while (::write(impl_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  impl_->thread.join();
  if (impl_->socket_file_is_ours()) ::unlink(impl_->path.c_str());
}

}  // namespace velkanter::single_instance
