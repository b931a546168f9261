#pragma once
// The owning descriptor and the few reads, writes and opens built on it that
// every room uses, so that each short write, interrupted call and stray FIFO
// is handled in one place. Errors are the system's; callers word them.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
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
  // Closes now and answers the close's own failure, which some file systems
  // use to report a write that failed late.
  std::error_code close();

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short and interrupted writes. A write that
// accepts nothing is an error. Sockets are written without SIGPIPE.
OsResult<void> write_all(int fd, std::span<const std::byte> bytes);
OsResult<void> write_all(int fd, std::string_view bytes);

// Reads until `buffer` is full or the stream ends, retrying interrupted
// reads, and answers how many bytes arrived (fewer only at the end).
OsResult<std::size_t> read_full(int fd, std::span<std::byte> buffer);
OsResult<std::size_t> read_full(int fd, char* buffer, std::size_t size);

// Why a path could not be opened as a regular file: the system's error, or
// none when something else (a FIFO, a device, a directory) stands there.
struct OpenFailure {
  std::error_code error;
  bool not_regular() const { return !error; }
};

// Opens `path` with `flags` (and `mode` when they create), without blocking
// so that a FIFO put in place of the file cannot hold the caller, and keeps
// it only when it is a regular file; the descriptor blocks again after.
Result<UniqueFd, OpenFailure> open_regular_file(const std::string& path, int flags, mode_t mode = 0);

}  // namespace velkanter::platform
