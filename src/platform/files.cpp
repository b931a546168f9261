#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velkanter::platform {
namespace {

std::error_code errno_code() { return {errno, std::system_category()}; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : errno_code();
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           bool sync) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno_code();
  if (auto error = write_all(fd.get(), bytes)) return error;
  if (sync && ::fsync(fd.get()) != 0) return errno_code();
  return fd.close();
}

std::error_code sync_path(const std::filesystem::path& path, int flags) {
  Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0) return errno_code();
  if (::fsync(fd.get()) != 0) return errno_code();
  return fd.close();
}

}  // namespace

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool private_file) {
  return write_file(path, bytes, private_file ? 0600 : 0666, false);
}

std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  return write_file(path, bytes, 0600, true);
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_code();
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return fd.close();
}

std::error_code replace_file_durably(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (auto error = sync_path(from, O_RDONLY)) return error;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_code();
  std::filesystem::path directory = to.parent_path();
  if (directory.empty()) directory = ".";
  // The rename has happened; a directory that cannot be flushed is reported
  // so that the caller does not claim durability it does not have.
  return sync_path(directory, O_RDONLY | O_DIRECTORY);
}

std::error_code copy_file_contents(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  std::string bytes;
  if (auto error = read_whole_file(from, bytes)) return error;
  return write_file(to, bytes, 0600, false);
}

bool exists(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

std::error_code create_private_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code error;
  std::filesystem::path built;
  for (const auto& part : path) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return errno_code();
  }
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return errno_code();
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return error;
}

}  // namespace velkanter::platform
