#pragma once
// Plain TCP peers on 127.0.0.1 for the forwarding tests: servers that run a
// handler on every connection they accept, and blocking client helpers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkanter::ssh_testing {

// Every read and write of these helpers gives up after ten seconds.
inline void limit_waits(int fd) {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// -1 when nobody accepts.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  limit_waits(fd);
  return fd;
}

inline bool write_all(int fd, const std::string& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t count = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (count <= 0) return false;
    offset += static_cast<std::size_t>(count);
  }
  return true;
}

// Up to `count` bytes, fewer only when the stream ends or a wait times out.
inline std::string read_exactly(int fd, std::size_t count) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < count) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Everything until the end of the stream (or a wait that times out).
inline std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

// Everything until the end of the stream; none when a wait timed out first
// (the stream is still open).
inline std::optional<std::string> read_until_closed(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Runs `serve` with each accepted connection on a thread of its own; the
// connection is closed when `serve` returns.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int peer = ::accept(fd_, nullptr, nullptr);
        // A test that uses up every descriptor on purpose may do so before
        // this thread first gets here, and an accept without a descriptor to
        // give fails at once: only the listener's end stops the server.
        if (peer < 0 && (errno == EMFILE || errno == ENFILE || errno == EINTR || errno == ECONNABORTED)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        if (peer < 0) return;
        accepted_.fetch_add(1);
        limit_waits(peer);
        std::lock_guard lock(mutex_);
        peers_.push_back(peer);
        workers_.emplace_back([this, peer] { serve_(peer); ::shutdown(peer, SHUT_RDWR); });
      }
    });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int peer : peers_) ::shutdown(peer, SHUT_RDWR);
    for (auto& worker : workers_) worker.join();
    for (int peer : peers_) ::close(peer);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> peers_;
  std::vector<std::thread> workers_;
};

// Sends back what it reads until its client ends the stream.
class EchoServer : public LoopbackServer {
 public:
  EchoServer()
      : LoopbackServer([](int peer) {
          char buffer[4096];
          for (ssize_t count; (count = ::read(peer, buffer, sizeof buffer)) > 0;) {
            if (!write_all(peer, std::string(buffer, static_cast<std::size_t>(count)))) break;
          }
        }) {}
};

}  // namespace velkanter::ssh_testing
