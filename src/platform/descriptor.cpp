#include "platform/descriptor.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velkanter::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return {errno, std::generic_category()};
  return {};
}

OsResult<void> write_all(int fd, std::span<const std::byte> bytes) {
  bool is_socket = true;
  while (!bytes.empty()) {
    ssize_t written = is_socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
    if (written < 0 && is_socket && errno == ENOTSOCK) {
      is_socket = false;
      continue;
    }
    if (!is_socket) written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (written == 0) return os_fail(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

OsResult<void> write_all(int fd, std::string_view bytes) { return write_all(fd, std::as_bytes(std::span(bytes))); }

OsResult<std::size_t> read_full(int fd, std::span<std::byte> buffer) {
  std::size_t received = 0;
  while (received < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + received, buffer.size() - received);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (got == 0) break;
    received += static_cast<std::size_t>(got);
  }
  return received;
}

OsResult<std::size_t> read_full(int fd, char* buffer, std::size_t size) {
  return read_full(fd, std::as_writable_bytes(std::span(buffer, size)));
}

Result<UniqueFd, OpenFailure> open_regular_file(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return unexpected(OpenFailure{std::error_code(errno, std::generic_category())});
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return unexpected(OpenFailure{std::error_code(errno, std::generic_category())});
  if (!S_ISREG(status.st_mode)) return unexpected(OpenFailure{});
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return unexpected(OpenFailure{std::error_code(errno, std::generic_category())});
  }
  return fd;
}

}  // namespace velkanter::platform
