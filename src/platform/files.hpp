#pragma once
// File operations the store needs, as thin layers over POSIX.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"
#include "platform/descriptor.hpp"

namespace velkanter::platform {

// Creates or truncates the file, writes every byte and closes it. Files are
// created readable by the owner only when `private_file` is set.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool private_file);

// Same, then forces the contents to disk before closing.
std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes);

// Creates a new owner-only file named `prefix` followed by "." and 16 random
// hexadecimal digits (never an existing one), writes every byte, forces them
// to disk and answers its path. Two writers never share the file, whatever
// they write at the same time. A file that could not be written whole is
// removed again.
Result<std::filesystem::path, std::error_code> write_new_file_durably(
    const std::filesystem::path& prefix, std::string_view bytes);

// An exclusive flock(2) on a lock file, held until the object goes. It
// excludes every other holder of the same file: other processes, and other
// threads of this one (each takes its own open file).
class FileLock {
 public:
  // Creates the lock file (owner-only) when missing and waits for the lock.
  static Result<FileLock, std::error_code> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(UniqueFd fd);
  UniqueFd fd_;
};

// Removes the regular files of `directory` whose names begin with one of the
// prefixes; the rest of the directory is left as it is.
std::error_code remove_files_named_like(const std::filesystem::path& directory,
                                        std::span<const std::string_view> prefixes);
// Whether there is any such file (false when the directory cannot be read).
bool has_files_named_like(const std::filesystem::path& directory,
                          std::span<const std::string_view> prefixes);

// Takes the group and other bits off the directory (it becomes 0700 when it
// was 0755). A missing directory is left to the caller's next step.
std::error_code restrict_directory_to_owner(const std::filesystem::path& path);

// Reads the whole file.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out);

// Moves `from` onto `to` in one step, replacing `to`. The moved file is
// flushed first and the directory afterwards, so that neither a crash nor a
// power loss leaves an empty or missing target.
std::error_code replace_file_durably(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Readies `file` to replace `existing`: fails with the error that opening
// `existing` for writing would meet when it may not be written, else gives
// `file` its permission bits. When `existing` is missing or no file, nothing
// is done: the replacing move then meets what stands there.
std::error_code take_over_mode(const std::filesystem::path& existing, const std::filesystem::path& file);

// Copies the contents of `from` over `to` (created owner-only).
std::error_code copy_file_contents(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// True when the file's metadata can be read (links followed).
bool exists(const std::filesystem::path& path);

// Creates the directory and its missing parents; new directories are 0700.
std::error_code create_private_directories(const std::filesystem::path& path);

}  // namespace velkanter::platform
