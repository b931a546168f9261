#pragma once
// The file operations on a session's server, each over the session's shared
// SFTP client. Remote paths pass validate_remote_path first and are then
// sent exactly as given; the server resolves relative ones.

#include "core/asio.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sftp/sftp_wire.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace velkanter::sessions {

class SessionRegistry;

struct RemoteEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_at;
  std::optional<std::uint32_t> permissions;
};

json::Json remote_entries_to_json(const std::vector<RemoteEntry>& entries);

inline constexpr std::size_t kTextFileLimit = 1024 * 1024;

// The directory's path, a "/" unless it ends with one, and the name.
std::string child_path(std::string_view directory, std::string_view name);
// Server names are outside input: empty names, "." and "..", and names
// holding "/" or NUL would point somewhere else than at a child.
bool is_child_name(std::string_view raw_name);
RemoteEntry to_remote_entry(const sftp::NameEntry& entry, std::string_view directory);
bool compare_remote_entries(const RemoteEntry& a, const RemoteEntry& b);
// "/", "//", "/./", "/.": every spelling of the root.
bool names_remote_root(std::string_view path);
// The path, ".bak." and the UTC time as %Y%m%d%H%M%S.
std::string backup_name(std::string_view path, std::int64_t unix_seconds);

using UnixClock = std::function<std::int64_t()>;

asio::awaitable<AppResult<std::vector<RemoteEntry>>> read_remote_directory(const SessionRegistry& sessions,
                                                                           std::string session_id,
                                                                           std::string path);
asio::awaitable<AppResult<std::string>> resolve_remote_path(const SessionRegistry& sessions,
                                                            std::string session_id, std::string path);

// Small UTF-8 text files without NUL bytes, at most kTextFileLimit bytes.
asio::awaitable<AppResult<std::string>> read_text_file(const SessionRegistry& sessions, std::string session_id,
                                                       std::string remote_path);
// Replaces the content of the existing file in place (its permissions,
// owner and identity stay); with `create_backup` the previous content is
// kept first under backup_name, with the file's permission bits. A save
// that fails once the file was truncated puts the previous content back.
// A file that has grown past kTextFileLimit is refused and left untouched.
asio::awaitable<AppResult<void>> write_text_file(const SessionRegistry& sessions, std::string session_id,
                                                 std::string remote_path, std::string text, bool create_backup,
                                                 UnixClock clock);

asio::awaitable<AppResult<void>> create_remote_file(const SessionRegistry& sessions, std::string session_id,
                                                    std::string path);
asio::awaitable<AppResult<void>> create_remote_directory(const SessionRegistry& sessions, std::string session_id,
                                                         std::string path);
asio::awaitable<AppResult<void>> rename_remote_entry(const SessionRegistry& sessions, std::string session_id,
                                                     std::string old_path, std::string new_path);
// A symbolic link is removed as itself, wherever it is met and however the
// path is spelt ("<link>/", "<link>/."); a walk never goes through one.
asio::awaitable<AppResult<void>> delete_remote_entry(const SessionRegistry& sessions, std::string session_id,
                                                     std::string path, bool recursive);

asio::awaitable<AppResult<std::uint32_t>> get_remote_permissions(const SessionRegistry& sessions,
                                                                 std::string session_id, std::string path);
asio::awaitable<AppResult<void>> set_remote_permissions(const SessionRegistry& sessions, std::string session_id,
                                                        std::string path, std::uint32_t mode);

// One regular file in one call, never over an existing target. A copy that
// fails once its target was created removes that target again.
// Every step on the local disk runs on the runtime's file threads.
asio::awaitable<AppResult<std::uint64_t>> upload_file(AsyncRuntime& runtime, const SessionRegistry& sessions,
                                                      std::string session_id, std::string local_path,
                                                      std::string remote_path);
asio::awaitable<AppResult<std::uint64_t>> download_file(AsyncRuntime& runtime, const SessionRegistry& sessions,
                                                        std::string session_id, std::string remote_path,
                                                        std::string local_path);

}  // namespace velkanter::sessions
