#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/descriptor.hpp"
#include "platform/random.hpp"

namespace velkanter::platform {
namespace {

std::error_code errno_code() { return {errno, std::system_category()}; }

// The store words its own failures: only the system's error is kept.
std::error_code write_bytes(int fd, std::string_view bytes) {
  auto written = write_all(fd, bytes);
  return written ? std::error_code{} : written.error();
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           bool sync) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno_code();
  if (auto error = write_bytes(fd.get(), bytes)) return error;
  if (sync && ::fsync(fd.get()) != 0) return errno_code();
  return fd.close();
}

std::error_code sync_path(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0) return errno_code();
  if (::fsync(fd.get()) != 0) return errno_code();
  return fd.close();
}

// "." and 16 hexadecimal digits from the random source.
std::string random_suffix() {
  std::array<std::byte, 8> bytes{};
  fill_random(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix = ".";
  for (std::byte b : bytes) {
    suffix += kDigits[std::to_integer<unsigned>(b) >> 4];
    suffix += kDigits[std::to_integer<unsigned>(b) & 0xF];
  }
  return suffix;
}

// A few tries, in case a name drawn is taken; 64 random bits make a second
// draw already unheard of.
constexpr int kNameTries = 8;

}  // namespace

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool private_file) {
  return write_file(path, bytes, private_file ? 0600 : 0666, false);
}

std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  return write_file(path, bytes, 0600, true);
}

Result<std::filesystem::path, std::error_code> write_new_file_durably(
    const std::filesystem::path& prefix, std::string_view bytes) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::filesystem::path path = prefix;
    path += random_suffix();
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return unexpected(errno_code());
    }
    std::error_code error = write_bytes(fd.get(), bytes);
    if (!error && ::fsync(fd.get()) != 0) error = errno_code();
    const std::error_code closed = fd.close();
    if (!error) error = closed;
    if (!error) return path;
    ::unlink(path.c_str());
    return unexpected(error);
  }
  return unexpected(std::make_error_code(std::errc::file_exists));
}

Result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return unexpected(errno_code());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return unexpected(errno_code());
  }
  return FileLock(std::move(fd));
}

// Closing the only descriptor of the open file releases the lock.
FileLock::FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;
FileLock::~FileLock() = default;

namespace {

bool is_file_named_like(const std::filesystem::directory_entry& entry,
                        std::span<const std::string_view> prefixes) {
  const std::string name = entry.path().filename().string();
  const bool matches = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&name](std::string_view prefix) { return name.starts_with(prefix); });
  std::error_code kind_error;
  return matches && entry.symlink_status(kind_error).type() == std::filesystem::file_type::regular;
}

}  // namespace

std::error_code remove_files_named_like(const std::filesystem::path& directory,
                                        std::span<const std::string_view> prefixes) {
  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  if (error) return error;
  for (; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) return error;
    if (!is_file_named_like(*entry, prefixes)) continue;
    if (::unlink(entry->path().c_str()) != 0 && errno != ENOENT) return errno_code();
  }
  return error;
}

bool has_files_named_like(const std::filesystem::path& directory,
                          std::span<const std::string_view> prefixes) {
  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (is_file_named_like(*entry, prefixes)) return true;
  }
  return false;
}

std::error_code restrict_directory_to_owner(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return errno_code();
  if ((info.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return errno_code();
  return {};
}

std::error_code read_whole_file(const std::filesystem::path& path, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

std::error_code take_over_mode(const std::filesystem::path& existing, const std::filesystem::path& file) {
  struct stat info{};
  if (::stat(existing.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (::access(existing.c_str(), W_OK) != 0) return errno_code();
  if (::chmod(file.c_str(), info.st_mode & 07777) != 0) return errno_code();
  return {};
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
