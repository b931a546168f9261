/*
 * Carries out file requests on a session's server over SFTP: listing, small text edits, create,
 * rename, delete, permissions and single-file transfers. Each public coroutine validates its
 * remote paths first, then takes the session's client, and hands failures back as AppError. New
 * entries are tested for existence to give a clear message, and then created with an operation
 * that itself refuses an existing name, since the test may be outdated by then. Blocking calls on
 * local files go through run_file_work, and the coroutine waits for them there.
 */
#include "sessions/remote_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/runtime.hpp"
#include "platform/descriptor.hpp"
#include "platform/unicode.hpp"
#include "sessions/session_registry.hpp"
#include "sessions/sftp_session.hpp"
#include "sessions/ssh_session.hpp"

namespace velkanter::sessions {

using sftp::Attributes;

namespace {

constexpr std::size_t kUploadBuffer = 64 * 1024;
// The size asked for in each remote read; 128 full pieces make up one local batch.
constexpr std::size_t kDownloadBuffer = 8 * 1024;
// What one trip to the file threads writes of a download.
constexpr std::size_t kLocalBatch = 1024 * 1024;
// The open fails when the name exists, so a file opened this way was created by this very request.
constexpr std::uint32_t kCreateExclusive = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive;
// The old content is gone as soon as the open succeeds, before the first byte is written. Whoever
// may need it must have read it by then.
constexpr std::uint32_t kReplaceContent = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate;

AppError os_io_error(int code) { return io_error_from_os(std::error_code(code, std::generic_category())); }

// Present, absent, or the test itself failed.
enum class Presence { Present, Absent };

asio::awaitable<AppResult<Presence>> existence_of(sftp::SftpClient& client, std::string path) {
  auto attributes = co_await client.stat(std::move(path));
  if (attributes) co_return Presence::Present;
  // Only this answer means absent. Another failure, such as a refused permission, says nothing
  // about the entry and is passed on.
  if (attributes.error().is_no_such_file()) co_return Presence::Absent;
  co_return fail(sftp_error_to_app_error(attributes.error()));
}

// The path checked, the session's client, and nothing at `target`, or
// `taken_text` when something is there.
asio::awaitable<AppResult<std::shared_ptr<sftp::SftpClient>>> client_for_new_entry(const SessionRegistry& sessions,
                                                                            const std::string& session_id,
                                                                            const std::string& target,
                                                                            const char* taken_text) {
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  // The answer can be outdated by the time the caller acts, so callers still rely on an open,
  // mkdir or rename that refuses an existing entry.
  auto present = co_await existence_of(**client, target);
  if (!present) co_return fail(std::move(present).error());
  if (*present == Presence::Present) co_return fail(AppError::validation(taken_text));
  co_return std::move(*client);
}

// Reads to the end, or to one byte past `limit` when one is given.
asio::awaitable<sftp::SftpResult<std::string>> read_all(sftp::SftpFile& file, std::optional<std::size_t> limit) {
  // Told before the first read, so that reading ahead keeps to the same bound as the loop.
  if (limit) file.limit_read_ahead(*limit + 1);
  std::string content;
  for (;;) {
    // With a limit of 10 the first read asks for 11 bytes; after a piece of 4 it asks for 7, and
    // at 11 bytes it stops. The extra byte shows the caller that the file is too long without
    // reading the rest. The subtraction relies on a read giving no more than was asked for.
    const std::size_t want = limit ? *limit + 1 - content.size() : std::size_t{1} << 20;
    if (want == 0) co_return content;
    auto piece = co_await file.read(want);
    if (!piece) co_return unexpected(std::move(piece).error());
    // Only an empty piece marks the end of the file; a short one just leads to another read.
    if (piece->empty()) co_return content;
    content += *piece;
  }
}

// A failed open is the path's (`Sftp`); a failed read or close is told by
// `stream_error`.
asio::awaitable<AppResult<std::string>> read_remote_whole(sftp::SftpClient& client, const std::string& path,
                                                          std::optional<std::size_t> limit,
                                                          AppError (*stream_error)(const sftp::SftpError&)) {
  auto opened = co_await client.open(path, sftp::kOpenRead);
  if (!opened) co_return fail(sftp_error_to_app_error(opened.error()));
  auto content = co_await read_all(**opened, limit);
  if (!content) co_return fail(stream_error(content.error()));
  if (auto closed = co_await (*opened)->close(); !closed) co_return fail(stream_error(closed.error()));
  co_return std::move(*content);
}

// Open, write every byte, close: each failure is that of the request.
asio::awaitable<sftp::SftpResult<void>> write_remote_whole(sftp::SftpClient& client, const std::string& path,
                                                     std::uint32_t flags, std::string content,
                                                     std::optional<std::uint32_t> permission_bits = std::nullopt) {
  auto opened = co_await client.open(path, flags);
  if (!opened) co_return unexpected(std::move(opened).error());
  if (auto written = co_await (*opened)->write(std::move(content)); !written) {
    co_return unexpected(std::move(written).error());
  }
  if (permission_bits) {
    Attributes mode;
    mode.permissions = *permission_bits;
    if (auto set = co_await (*opened)->set_attributes(mode); !set) co_return unexpected(std::move(set).error());
  }
  // The close decides the result too, because a server may report a failed write only then.
  co_return co_await (*opened)->close();
}

}  // namespace

// ---------------------------------------------------------------------------
// Listing

std::string child_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // "/home" and "a" give "/home/a", "/" and "a" give "/a" without a doubled slash, and an empty
  // directory counts as the root.
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

bool is_child_name(std::string_view raw_name) {
  // Servers list "." and ".." as well; followed by delete_tree, they would lead back into the
  // directory itself or up into its parent. A name with a slash would point outside the directory
  // listed, and a NUL would end the path early where it is read as a C string.
  return !raw_name.empty() && raw_name != "." && raw_name != ".." && raw_name.find('/') == std::string_view::npos &&
         raw_name.find('\0') == std::string_view::npos;
}

RemoteEntry to_remote_entry(const sftp::NameEntry& entry, std::string_view directory) {
  RemoteEntry out;
  out.name = platform::to_valid_utf8(entry.name);
  out.path = child_path(directory, out.name);
  out.is_dir = entry.attributes.is_directory();
  // A size the server did not send shows as 0, whereas a missing time or mode stays empty.
  out.size = entry.attributes.size.value_or(0);
  if (entry.attributes.mtime) out.modified_at = static_cast<std::int64_t>(*entry.attributes.mtime);
  out.permissions = entry.attributes.permissions;
  return out;
}

bool compare_remote_entries(const RemoteEntry& a, const RemoteEntry& b) {
  // Directories come before everything else. sorted_entries repeats this order with prepared keys,
  // so a change here has to be made there too.
  if (a.is_dir != b.is_dir) return a.is_dir;
  return platform::lower_case_before(a.name, b.name);
}

namespace {

// The order of compare_remote_entries, with each name lower-cased once.
std::vector<RemoteEntry> sorted_entries(const std::vector<sftp::NameEntry>& listed, std::string_view directory) {
  struct Keyed {
    std::string key;
    RemoteEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(listed.size());
  for (const sftp::NameEntry& entry : listed) {
    // Tested on the raw name, before ill-formed bytes are replaced.
    if (!is_child_name(entry.name)) continue;
    RemoteEntry remote = to_remote_entry(entry, directory);
    std::string key = platform::to_lower_full(remote.name);
    keyed.push_back(Keyed{std::move(key), std::move(remote)});
  }
  // Stable, because names such as "README" and "readme" have equal keys; they keep the order in
  // which the server listed them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return platform::bytes_before(a.key, b.key);
  });
  std::vector<RemoteEntry> out;
  out.reserve(keyed.size());
  for (Keyed& item : keyed) out.push_back(std::move(item.entry));
  return out;
}

}  // namespace

json::Json remote_entries_to_json(const std::vector<RemoteEntry>& entries) {
  json::Json out = json::Json::array();
  for (const RemoteEntry& entry : entries) {
    json::Json item = json::Json::object();
    item["name"] = entry.name;
    item["path"] = entry.path;
    item["is_dir"] = entry.is_dir;
    item["size"] = entry.size;
    // Unknown values are sent as null, not left out, so each item has the same keys.
    item["modified_at"] = entry.modified_at ? json::Json(*entry.modified_at) : json::Json(nullptr);
    item["permissions"] = entry.permissions ? json::Json(*entry.permissions) : json::Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

asio::awaitable<AppResult<std::vector<RemoteEntry>>> read_remote_directory(const SessionRegistry& sessions,
                                                                           std::string session_id,
                                                                           std::string path) {
  if (auto valid = validate_remote_path(path); !valid) co_return fail(std::move(valid).error());
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  auto listed = co_await (*client)->read_directory(path);
  if (!listed) co_return fail(sftp_error_to_app_error(listed.error()));
  // Entry paths begin with the directory as the caller wrote it, not with a resolved form.
  co_return sorted_entries(*listed, path);
}

asio::awaitable<AppResult<std::string>> resolve_remote_path(const SessionRegistry& sessions,
                                                            std::string session_id, std::string path) {
  if (auto valid = validate_remote_path(path); !valid) co_return fail(std::move(valid).error());
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  auto resolved = co_await (*client)->realpath(path);
  if (!resolved) co_return fail(sftp_error_to_app_error(resolved.error()));
  // The server's path is plain bytes, so ill-formed parts are replaced before it is handed out as
  // text.
  co_return platform::to_valid_utf8(*resolved);
}

// ---------------------------------------------------------------------------
// Text files

std::string backup_name(std::string_view path, std::int64_t unix_seconds) {
  // UTC keeps the stamps in order across changes of time zone and daylight saving. "/etc/hosts" at
  // second 0 gives "/etc/hosts.bak.19700101000000". The stamp is exact to one second, so two calls
  // within the same second give the same name.
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
  return std::string(path) + ".bak." + stamp;
}

namespace {

AppError text_file_too_large() { return AppError::validation("快速查看仅支持不超过 1 MB 的文件，请下载后编辑"); }

}  // namespace

asio::awaitable<AppResult<std::string>> read_text_file(const SessionRegistry& sessions, std::string session_id,
                                                       std::string remote_path) {
  if (auto valid = validate_remote_path(remote_path); !valid) co_return fail(std::move(valid).error());
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  // Looked at first, so that directories and files known to be too large are refused before any
  // content is transferred.
  auto attributes = co_await (*client)->stat(remote_path);
  if (!attributes) co_return fail(sftp_error_to_app_error(attributes.error()));
  const AppError too_large = text_file_too_large();
  if (attributes->is_directory()) co_return fail(AppError::validation("目录不能使用文本编辑器"));
  if (attributes->size && *attributes->size > kTextFileLimit) co_return fail(too_large);
  // The reported size is no bound: a server may omit it, or the file may
  // have grown. Reading stops one byte past the limit.
  auto content = co_await read_remote_whole(**client, remote_path, kTextFileLimit, sftp::sftp_stream_error);
  if (!content) co_return fail(std::move(content).error());
  // A file of exactly the limit passes; one byte more can only come from a longer file.
  if (content->size() > kTextFileLimit) co_return fail(too_large);
  // NUL is valid UTF-8, so the test below would let such binary content through.
  if (content->find('\0') != std::string::npos) {
    co_return fail(AppError::validation("这是二进制文件，不能快速编辑，请下载后处理"));
  }
  if (!platform::is_valid_utf8(*content)) co_return fail(AppError::validation("仅支持 UTF-8 文本文件，请下载后编辑"));
  co_return std::move(*content);
}

// Saving goes in the order stat, read the old content, back up, replace. Whatever can refuse the
// save comes before the truncating open of the last step, so a refusal leaves the file untouched.
asio::awaitable<AppResult<void>> write_text_file(const SessionRegistry& sessions, std::string session_id,
                                                 std::string remote_path, std::string text, bool create_backup,
                                                 UnixClock clock) {
  if (auto valid = validate_remote_path(remote_path); !valid) co_return fail(std::move(valid).error());
  // The limit counts bytes, not characters: most Chinese characters take three in UTF-8.
  if (text.size() > kTextFileLimit) co_return fail(AppError::validation("编辑后的文件不能超过 1 MB"));
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  sftp::SftpClient& sftp = **client;
  auto attributes = co_await sftp.stat(remote_path);
  if (!attributes) {
    // Saving replaces a file and does not bring back a deleted one, although the open flags used
    // below would create it.
    if (attributes.error().is_no_such_file()) co_return fail(AppError::validation("远程文件已不存在，未执行保存"));
    co_return fail(sftp_error_to_app_error(attributes.error()));
  }
  // The previous content serves the backup and, should the save fail once
  // the file is truncated, puts the file back as it was. It is held in
  // memory, so it is bounded like the text itself: a file that has grown
  // past what the editor opens is no longer one it may replace, and is left
  // as it is.
  if (attributes->size && *attributes->size > kTextFileLimit) co_return fail(text_file_too_large());
  // Nothing local takes part in a save: a read the server fails (that of a
  // directory, for one) is the server's failure.
  auto previous = co_await read_remote_whole(sftp, remote_path, kTextFileLimit, sftp::sftp_error_to_app_error);
  if (!previous) co_return fail(std::move(previous).error());
  if (previous->size() > kTextFileLimit) co_return fail(text_file_too_large());
  std::optional<std::uint32_t> permission_bits;
  // Drops the file type that servers send along with the mode: 0100644 becomes 0644.
  if (attributes->permissions) permission_bits = *attributes->permissions & 07777;
  if (create_backup) {
    const std::string backup = backup_name(remote_path, clock());
    auto taken = co_await existence_of(sftp, backup);
    if (!taken) co_return fail(std::move(taken).error());
    // A backup already made in this second is kept as it is, and the save goes on without a second
    // one.
    if (*taken == Presence::Absent) {
      auto opened = co_await sftp.open(backup, kCreateExclusive);
      if (!opened) co_return fail(sftp_error_to_app_error(opened.error()));
      // Copied, not moved: the old content is still needed should the save fail.
      if (auto written = co_await (*opened)->write(*previous); !written) {
        co_return fail(sftp_stream_error(written.error()));
      }
      // Without this the backup would keep whatever mode the server gives new files, not that of
      // the original.
      if (permission_bits) {
        Attributes mode;
        mode.permissions = *permission_bits;
        if (auto set = co_await (*opened)->set_attributes(mode); !set) co_return fail(sftp_stream_error(set.error()));
      }
      if (auto closed = co_await (*opened)->close(); !closed) co_return fail(sftp_stream_error(closed.error()));
    }
  }
  // Written in place, not through a new file and a rename, so the file keeps its owner, mode and
  // hard links. That is also why no permission bits are passed.
  auto saved = co_await write_remote_whole(sftp, remote_path, kReplaceContent, std::move(text));
  if (saved) co_return AppResult<void>{};
  // Best effort: the connection that failed the save may fail this too.
  (void)co_await write_remote_whole(sftp, remote_path, kReplaceContent, std::move(*previous));
  // The caller gets the failure of the save itself, whether or not the old content could be put
  // back.
  co_return fail(sftp_error_to_app_error(saved.error()));
}

// ---------------------------------------------------------------------------
// Create and rename

asio::awaitable<AppResult<void>> create_remote_file(const SessionRegistry& sessions, std::string session_id,
                                                    std::string path) {
  if (auto valid = validate_remote_path(path); !valid) co_return fail(std::move(valid).error());
  auto client = co_await client_for_new_entry(sessions, session_id, path, "目标文件已存在");
  if (!client) co_return fail(std::move(client).error());
  // Exclusive, so a file that appeared after the existence test is refused and not opened.
  auto opened = co_await (*client)->open(path, kCreateExclusive);
  if (!opened) co_return fail(sftp_error_to_app_error(opened.error()));
  if (auto closed = co_await (*opened)->close(); !closed) co_return fail(sftp_stream_error(closed.error()));
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<void>> create_remote_directory(const SessionRegistry& sessions, std::string session_id,
                                                         std::string path) {
  if (auto valid = validate_remote_path(path); !valid) co_return fail(std::move(valid).error());
  auto client = co_await client_for_new_entry(sessions, session_id, path, "目标目录已存在");
  if (!client) co_return fail(std::move(client).error());
  // mkdir fails on an existing name by itself, which covers an entry created since the test.
  if (auto made = co_await (*client)->mkdir(path); !made) co_return fail(sftp_error_to_app_error(made.error()));
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<void>> rename_remote_entry(const SessionRegistry& sessions, std::string session_id,
                                                     std::string old_path, std::string new_path) {
  if (auto valid = validate_remote_path(old_path); !valid) co_return fail(std::move(valid).error());
  if (auto valid = validate_remote_path(new_path); !valid) co_return fail(std::move(valid).error());
  // Only the new name is tested; a missing old entry is left for the server to report. Equal old
  // and new paths end here as well, because the entry found is the one to be renamed.
  auto client = co_await client_for_new_entry(sessions, session_id, new_path, "目标名称已存在");
  if (!client) co_return fail(std::move(client).error());
  // The plain rename, which never replaces an entry that appeared since.
  if (auto renamed = co_await (*client)->rename(old_path, new_path); !renamed) {
    co_return fail(sftp_error_to_app_error(renamed.error()));
  }
  co_return AppResult<void>{};
}

// ---------------------------------------------------------------------------
// Delete

bool names_remote_root(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 0;
  // Works on the text alone, one component at a time: the path is the root when each component is
  // empty or ".". "/./" splits into "", "." and "", which gives true; "/a" stops at "a" with
  // false.
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!component.empty() && component != ".") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

// The path without its trailing "/" and "/." segments: "a/./" gives "a",
// while "/" and "." stay.
std::string without_trailing_separators(std::string_view path) {
  for (;;) {
    // The size tests keep the path from being emptied: "/" and "/." stay as they are, while "//"
    // becomes "/".
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      return std::string(path);
    }
  }
}

// A directory goes on the stack twice: unlisted when it is found, and listed once its content has
// been dealt with or put above it. The second visit removes it.
struct WalkItem {
  std::string path;
  bool listed = false;
};

// Walks depth first with its own stack, so deep trees do not nest coroutines. For a root holding
// directory "a" and file "f": the root is listed and pushed back as listed, "a" is pushed above it
// and "f" is removed; then "a" is listed and removed, and the root goes last. The first failure
// ends the walk, and what was removed by then stays removed.
asio::awaitable<sftp::SftpResult<void>> delete_tree(sftp::SftpClient& client, std::string root) {
  std::vector<WalkItem> stack{{std::move(root), false}};
  // The caller has just done the lstat of the root, so only the directories below it need one
  // here.
  bool first = true;
  while (!stack.empty()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    if (item.listed) {
      if (auto removed = co_await client.rmdir(item.path); !removed) co_return removed;
      continue;
    }
    // Each directory is looked at again, without following links, just
    // before it is listed: a link found there is removed as itself.
    if (!first) {
      auto attributes = co_await client.lstat(item.path);
      if (!attributes) co_return unexpected(std::move(attributes).error());
      if (!attributes->is_directory()) {
        if (auto removed = co_await client.remove(item.path); !removed) co_return removed;
        continue;
      }
    }
    first = false;
    auto listed = co_await client.read_directory(item.path);
    if (!listed) co_return unexpected(std::move(listed).error());
    // Pushed before the children, so it lies beneath them and its rmdir runs only after they are
    // gone.
    stack.push_back(WalkItem{item.path, true});
    for (const sftp::NameEntry& entry : *listed) {
      if (!is_child_name(entry.name)) continue;
      // Built from the raw name, not the repaired one of a listing: the server knows the entry by
      // its exact bytes.
      std::string child = child_path(item.path, entry.name);
      // Whatever is not listed as a directory, a link included, is removed at once; a directory
      // waits for its own lstat.
      if (entry.attributes.is_directory()) {
        stack.push_back(WalkItem{std::move(child), false});
      } else if (auto removed = co_await client.remove(std::move(child)); !removed) {
        co_return removed;
      }
    }
  }
  co_return sftp::SftpResult<void>{};
}

}  // namespace

asio::awaitable<AppResult<void>> delete_remote_entry(const SessionRegistry& sessions, std::string session_id,
                                                     std::string path, bool recursive) {
  if (auto valid = validate_remote_path(path); !valid) co_return fail(std::move(valid).error());
  // Applies with and without `recursive`, and before a session is even looked up.
  if (names_remote_root(path)) co_return fail(AppError::validation("禁止删除根目录 /"));
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  sftp::SftpClient& sftp = **client;
  // "<link>/" and "<link>/." are resolved through the link by the server:
  // without them the path names the link, which is then removed as itself.
  path = without_trailing_separators(path);
  // lstat, so that a link to a directory is taken for a link and the tree behind it is not walked.
  auto attributes = co_await sftp.lstat(path);
  if (!attributes) co_return fail(sftp_error_to_app_error(attributes.error()));
  sftp::SftpResult<void> removed = sftp::SftpResult<void>{};
  if (!attributes->is_directory()) {
    removed = co_await sftp.remove(path);
  } else if (!recursive) {
    // The server refuses to remove a directory that still has entries, so without `recursive` no
    // content is lost.
    removed = co_await sftp.rmdir(path);
  } else {
    removed = co_await delete_tree(sftp, path);
  }
  if (!removed) co_return fail(sftp_error_to_app_error(removed.error()));
  co_return AppResult<void>{};
}

// ---------------------------------------------------------------------------
// Permissions

asio::awaitable<AppResult<std::uint32_t>> get_remote_permissions(const SessionRegistry& sessions,
                                                                 std::string session_id, std::string path) {
  if (auto valid = validate_remote_path(path); !valid) co_return fail(std::move(valid).error());
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  auto attributes = co_await (*client)->stat(path);
  if (!attributes) co_return fail(sftp_error_to_app_error(attributes.error()));
  // The fallback when the server sends no mode. The caller cannot tell it from a reported 0644.
  if (!attributes->permissions) co_return std::uint32_t{0644};
  // Keeps the setuid, setgid and sticky bits along with the nine permission bits: 0100755 becomes
  // 0755, 0104755 becomes 04755.
  co_return *attributes->permissions & 07777u;
}

asio::awaitable<AppResult<void>> set_remote_permissions(const SessionRegistry& sessions, std::string session_id,
                                                        std::string path, std::uint32_t mode) {
  if (auto valid = validate_remote_path(path); !valid) co_return fail(std::move(valid).error());
  // Larger values would reach into the file type bits. Zero is allowed and takes all access away.
  if (mode > 07777) co_return fail(AppError::validation("权限值无效"));
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  Attributes attributes;
  // Only this field is filled in, so the request asks for no change of size, owner or times.
  attributes.permissions = mode;
  if (auto set = co_await (*client)->setstat(path, attributes); !set) co_return fail(sftp_error_to_app_error(set.error()));
  co_return AppResult<void>{};
}

// ---------------------------------------------------------------------------
// Single-file upload and download

namespace {

using platform::UniqueFd;

// Opened without blocking, so that a FIFO swapped in after the check cannot
// hold the task; only a regular file is accepted.
AppResult<UniqueFd> open_upload_source(const std::string& local_path) {
  auto opened = platform::open_regular_file(local_path, O_RDONLY);
  // The same text as in examine_upload_source, which makes this test earlier on the path; here it
  // concerns the file actually opened.
  if (!opened && opened.error().not_regular()) return fail(AppError::validation("只能上传普通文件"));
  if (!opened) return fail(io_error_from_os(opened.error().error));
  return std::move(*opened);
}

// Up to one buffer of the source, read on the file threads.
asio::awaitable<AppResult<std::size_t>> read_source(AsyncRuntime& runtime, const UniqueFd& source, std::string& buffer) {
  // The work holds only a descriptor number and a pointer into `buffer`. Both must stay alive and
  // the buffer must keep its size until the work is done, which the co_await below ensures.
  auto fill = [fd = source.get(), data = buffer.data(), size = buffer.size()]() -> AppResult<std::size_t> {
    auto count = platform::read_full(fd, data, size);
    if (!count) return fail(io_error_from_os(count.error()));
    return *count;
  };
  co_return co_await run_file_work(runtime, std::move(fill));
}

asio::awaitable<AppResult<std::uint64_t>> copy_to_remote(AsyncRuntime& runtime, const UniqueFd& source,
                                                         sftp::SftpFile& target) {
  std::string buffer(kUploadBuffer, '\0');
  std::uint64_t total = 0;
  for (;;) {
    auto count = co_await read_source(runtime, source, buffer);
    if (!count) co_return fail(std::move(count).error());
    // A count of zero is the end of the source; an empty file therefore gets no write at all, only
    // the close.
    if (*count == 0) break;
    // substr copies the bytes read, so the buffer can be filled again whatever the write does with
    // its text.
    if (auto written = co_await target.write(buffer.substr(0, *count)); !written) {
      co_return fail(sftp_stream_error(written.error()));
    }
    total += *count;
  }
  // Part of the copy: the total is given only when the server has accepted the close as well.
  if (auto closed = co_await target.close(); !closed) co_return fail(sftp_stream_error(closed.error()));
  co_return total;
}

// What arrived so far, written on the file threads.
asio::awaitable<AppResult<void>> write_target(AsyncRuntime& runtime, const UniqueFd& target, std::string& pending) {
  // Takes the bytes out and leaves `pending` a truly empty string, ready for the next batch. The
  // work owns its bytes and does not depend on the caller's string.
  auto put = [fd = target.get(), bytes = std::exchange(pending, std::string())]() -> AppResult<void> {
    if (auto written = platform::write_all(fd, bytes); !written) return fail(io_error_from_os(written.error()));
    return {};
  };
  co_return co_await run_file_work(runtime, std::move(put));
}

asio::awaitable<AppResult<std::uint64_t>> copy_to_local(AsyncRuntime& runtime, sftp::SftpFile& source,
                                                        const UniqueFd& target) {
  std::uint64_t total = 0;
  std::string pending;
  for (;;) {
    auto piece = co_await source.read(kDownloadBuffer);
    if (!piece) co_return fail(sftp_stream_error(piece.error()));
    if (piece->empty()) break;
    pending += *piece;
    total += piece->size();
    // Small pieces are gathered first, as a trip to the file threads for each 8 KiB would cost
    // more than the write.
    if (pending.size() < kLocalBatch) continue;
    if (auto written = co_await write_target(runtime, target, pending); !written) co_return fail(std::move(written).error());
  }
  // Writes what is left below a full batch. With full pieces, a file of 2.5 MiB is written as two
  // batches in the loop and 0.5 MiB here.
  if (auto written = co_await write_target(runtime, target, pending); !written) co_return fail(std::move(written).error());
  if (auto closed = co_await source.close(); !closed) co_return fail(sftp_stream_error(closed.error()));
  co_return total;
}

AppResult<void> examine_upload_source(const std::string& local_path) {
  struct stat status {};
  // stat follows links, so a link to a regular file may be uploaded. This runs before any remote
  // work; the open tests the file again.
  if (::stat(local_path.c_str(), &status) != 0) return fail(os_io_error(errno));
  if (!S_ISREG(status.st_mode)) return fail(AppError::validation("只能上传普通文件"));
  return {};
}

AppResult<UniqueFd> create_download_target(const std::string& local_path) {
  // O_EXCL refuses an existing name, even a link that leads nowhere, so the file is ours and may
  // be removed after a failed copy. The umask narrows 0666 as usual.
  UniqueFd fd(::open(local_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(os_io_error(errno));
  return fd;
}

asio::awaitable<void> close_on_file_threads(AsyncRuntime& runtime, UniqueFd& fd) {
  // Closing can block, so it is not left to the destructor on the coroutine's own thread. `fd` is
  // held by reference and must outlive the wait.
  auto close_file = [&fd] { return fd.close(); };
  (void)co_await run_file_work(runtime, close_file);
}

// The tests of a download's local target, in order.
AppResult<void> check_download_target(const std::string& local_path) {
  namespace fs = std::filesystem;
  const AppError invalid = AppError::validation("本地文件路径无效");
  fs::path path(local_path);
  // A path ending in "/" yields an empty last part, which the loop below drops together with "."
  // parts: "/tmp/a/" is left as "/", "tmp" and "a".
  std::vector<fs::path> parts(path.begin(), path.end());
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  if (parts.empty()) return fail(invalid);
  const fs::path& name = parts.back();
  // What remains must name an entry of its own, which ".." and the root do not.
  if (name == ".." || name == path.root_path() || name == path.root_directory()) return fail(invalid);
  fs::path parent;
  // Joins all parts but the last: "/", "tmp" and "a" give "/tmp".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  std::error_code error;
  // A bare name such as "a.txt" has no parent part and is refused here. With `error` passed, a
  // failed status does not throw and counts as no directory.
  if (parent.empty() || !fs::is_directory(fs::status(parent, error))) {
    return fail(AppError::validation("本地目标目录不存在"));
  }
  struct stat status {};
  // lstat also finds a link whose target is missing, which would otherwise look like a free name.
  if (::lstat(local_path.c_str(), &status) == 0) return fail(AppError::validation("本地目标已存在，未执行覆盖"));
  if (::stat(local_path.c_str(), &status) == 0) {
    return fail(AppError::validation("本地目标已存在，请选择新的文件路径"));
  }
  return {};
}

}  // namespace

// Lambdas are named before they go to the file threads: g++ 12 destroys a
// temporary inside a co_await at the wrong time.
asio::awaitable<AppResult<std::uint64_t>> upload_file(AsyncRuntime& runtime, const SessionRegistry& sessions,
                                                      std::string session_id, std::string local_path,
                                                      std::string remote_path) {
  if (auto valid = validate_remote_path(remote_path); !valid) co_return fail(std::move(valid).error());
  // Holds its own copy of the path, so the work does not depend on this coroutine's variables.
  auto examine = [local_path] { return examine_upload_source(local_path); };
  if (auto regular = co_await run_file_work(runtime, std::move(examine)); !regular) {
    co_return fail(std::move(regular).error());
  }
  auto tested = co_await client_for_new_entry(sessions, session_id, remote_path, "远端目标已存在，未执行覆盖");
  if (!tested) co_return fail(std::move(tested).error());
  // The copy takes the session's client again, as it stands now.
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  auto open = [local_path] { return open_upload_source(local_path); };
  // Opened before the remote file is created: a source that cannot be read leaves no empty file on
  // the server.
  auto source = co_await run_file_work(runtime, std::move(open));
  if (!source) co_return fail(std::move(source).error());
  auto target = co_await (*client)->open(remote_path, kCreateExclusive);
  if (!target) {
    // The remote open failed, so nothing was created by us and there is nothing to remove there.
    co_await close_on_file_threads(runtime, *source);
    co_return fail(sftp_error_to_app_error(target.error()));
  }
  auto copied = co_await copy_to_remote(runtime, *source, **target);
  co_await close_on_file_threads(runtime, *source);
  if (!copied) {
    // Our hold on the open file is given up before its name is removed.
    target->reset();
    // The target is ours: nobody else could create it after our exclusive
    // open, so a half copy goes again.
    (void)co_await (*client)->remove(remote_path);
  }
  // Either the number of bytes sent or the failure of the copy; a failed removal does not replace
  // it.
  co_return copied;
}

asio::awaitable<AppResult<std::uint64_t>> download_file(AsyncRuntime& runtime, const SessionRegistry& sessions,
                                                        std::string session_id, std::string remote_path,
                                                        std::string local_path) {
  if (auto valid = validate_remote_path(remote_path); !valid) co_return fail(std::move(valid).error());
  // The local target is tested first, so an unusable one costs no request to the server.
  auto check = [local_path] { return check_download_target(local_path); };
  if (auto target_ok = co_await run_file_work(runtime, std::move(check)); !target_ok) {
    co_return fail(std::move(target_ok).error());
  }
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return fail(std::move(client).error());
  // A device never ends and a FIFO holds the server's SFTP process in its
  // open. A server that tells no type leaves the entry read as a file.
  auto attributes = co_await (*client)->stat(remote_path);
  if (!attributes) co_return fail(sftp_error_to_app_error(attributes.error()));
  // The stat comes before the open because opening such an entry may already block.
  if (attributes->is_directory() || attributes->is_special()) {
    co_return fail(AppError::validation("只能下载普通文件"));
  }
  // Opened before the local file is created, so a refused remote open leaves no empty file behind.
  auto source = co_await (*client)->open(remote_path, sftp::kOpenRead);
  if (!source) co_return fail(sftp_error_to_app_error(source.error()));
  auto create = [local_path] { return create_download_target(local_path); };
  auto target = co_await run_file_work(runtime, std::move(create));
  // Returns without an unlink: if the name was taken in the meantime, that file is not ours.
  if (!target) co_return fail(std::move(target).error());
  auto copied = co_await copy_to_local(runtime, **source, *target);
  // Closed after success and failure alike, and before the half copy is removed or the result goes
  // out.
  co_await close_on_file_threads(runtime, *target);
  if (!copied) {
    // Ours since the exclusive creation: a half copy goes again.
    auto remove_half = [local_path] { return ::unlink(local_path.c_str()); };
    (void)co_await run_file_work(runtime, std::move(remove_half));
  }
  co_return copied;
}

}  // namespace velkanter::sessions
