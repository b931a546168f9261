#pragma once
// File operations the store needs, as thin layers over POSIX.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velkanter::platform {

// Creates or truncates the file, writes every byte and closes it. Files are
// created readable by the owner only when `private_file` is set.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool private_file);

// Same, then forces the contents to disk before closing.
std::error_code write_file_durably(const std::filesystem::path& path, std::string_view bytes);

// Reads the whole file.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out);

// Moves `from` onto `to` in one step, replacing `to`. The moved file is
// flushed first and the directory afterwards, so that neither a crash nor a
// power loss leaves an empty or missing target.
std::error_code replace_file_durably(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Copies the contents of `from` over `to` (created owner-only).
std::error_code copy_file_contents(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// True when the file's metadata can be read (links followed).
bool exists(const std::filesystem::path& path);

// Creates the directory and its missing parents; new directories are 0700.
std::error_code create_private_directories(const std::filesystem::path& path);

}  // namespace velkanter::platform
