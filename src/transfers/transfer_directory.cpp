/*
 * Walks a directory tree with an explicit stack of pending directory pairs instead of recursion. A
 * pair is popped, its directory is listed, files are handed to the transfer manager through
 * queue_file, and subdirectories are made on the target side and pushed. A directory must be made
 * before its pair is pushed, because files found in it may start at once. Uploads also carry the
 * chain of directories above each pair, since local links are followed and could loop. The
 * transfers gather in one member that is moved out at the end, so a walk object serves one call.
 */
#include "transfers/transfer_directory.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/runtime.hpp"
#include "platform/unicode.hpp"
#include "sessions/sftp_session.hpp"

namespace velkanter::transfers {

namespace {

AppError invalid_folder_name() { return AppError::validation("无效的文件夹名称"); }
AppError system_error(int code) { return AppError::io(std::strerror(code)); }
AppError name_not_carried() { return AppError::validation("本地名称不是有效的 UTF-8 文本，无法传输"); }

// One ASCII letter and a colon at the start are enough: "C:" and "c:notes" match, "1:a" and "ab:"
// do not.
bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

// "/srv/data//" becomes "/srv/data", and "/" becomes the empty text. The download takes that empty
// text as the sign of the server's root; the upload adds its own "/" after it.
std::string trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Adds a slash only where one is needed, so a child of the root is "/etc" and not "//etc".
std::string remote_child(const std::string& parent, std::string_view name) {
  const bool joined = parent.empty() || parent.back() == '/';
  return parent + (joined ? "" : "/") + std::string(name);
}

// The path operator drops the parent when its right side is absolute, so the name must hold no "/"
// at its start. Names from readdir, names passed by is_plain_remote_name and the last segment of a
// remote path all meet this.
std::string local_child(const std::string& parent, std::string_view name) {
  return (std::filesystem::path(parent) / std::string(name)).string();
}

// A directory by device and inode: what tells a link back to a parent from
// a directory of its own.
struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

// The directories from the root of the walk down to one being read.
struct Ancestry {
  // A node is immutable and points only upwards, so sibling directories share one chain above
  // them. The chain lives as long as a pending pair or a deeper node still holds it.
  DirectoryIdentity identity;
  std::shared_ptr<const Ancestry> parent;
};

// Compares with the directories above only, at a cost that grows with the depth. Two links to the
// same directory outside the chain are therefore both walked, and its files are queued twice,
// under two names.
bool on_path(const std::shared_ptr<const Ancestry>& path, const DirectoryIdentity& identity) {
  for (const Ancestry* at = path.get(); at != nullptr; at = at->parent.get()) {
    if (at->identity == identity) return true;
  }
  return false;
}

// One entry of a local directory with its attributes, links followed.
struct LocalChild {
  std::string name;  // the bytes the file system lists
  // False when stat failed; is_dir and identity then hold defaults and say nothing about the
  // entry.
  bool examined = false;
  bool is_dir = false;
  DirectoryIdentity identity;
};

std::optional<struct stat> followed_status(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// Blocking: the whole listing with every entry examined.
AppResult<std::vector<LocalChild>> read_local_children(const std::string& directory) {
  // The handle closes the directory on each way out of the function, the error returns included.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(directory.c_str()), &::closedir);
  if (!handle) return fail(system_error(errno));
  std::vector<LocalChild> children;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared each round because the stat of the entry before may have left a value, which would
    // turn a normal end into a failure.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(system_error(errno));
      return children;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    LocalChild child;
    // Copied, since the next readdir may overwrite the entry the view points into.
    child.name = std::string(name);
    if (auto status = followed_status(local_child(directory, name))) {
      child.examined = true;
      child.is_dir = S_ISDIR(status->st_mode);
      child.identity = {status->st_dev, status->st_ino};
    }
    children.push_back(std::move(child));
  }
}

// Makes missing parents too, and an existing directory is a success, so a download can go into a
// tree that is partly there.
AppResult<void> make_local_directories(const std::string& path) {
  std::error_code made;
  std::filesystem::create_directories(path, made);
  if (made) return fail(AppError::io(made.message()));
  return {};
}

class DirectoryWalk {
 public:
  DirectoryWalk(TransferContext context, TransferRequest request, std::shared_ptr<sftp::SftpClient> client)
      : context_(context), request_(std::move(request)), client_(std::move(client)) {}

  asio::awaitable<AppResult<std::vector<TransferItem>>> upload();
  asio::awaitable<AppResult<std::vector<TransferItem>>> download();

 private:
  struct UploadPair {
    std::string local;
    std::string remote;
    // Begins with the pair's own directory, so a link to the very directory that holds it is
    // caught as well.
    std::shared_ptr<const Ancestry> path;
  };
  // Needs no chain of ancestors: links in a server listing are queued as files and never entered,
  // so they cannot form a loop.
  struct DownloadPair {
    std::string remote;
    std::string local;
  };

  asio::awaitable<AppResult<void>> upload_children(const UploadPair& pair, std::vector<UploadPair>& pending);
  asio::awaitable<AppResult<void>> download_children(const DownloadPair& pair, std::vector<DownloadPair>& pending);
  AppResult<void> queue_file(std::string local_path, std::string remote_path,
                             std::optional<AppError> refusal = std::nullopt);

  TransferContext context_;
  TransferRequest request_;
  std::shared_ptr<sftp::SftpClient> client_;
  std::vector<TransferItem> made_;
};

// Gives the file the session, direction, policy and checksum choice of the directory's request;
// only the two paths differ. A refusal goes along to the manager and its row is kept in made_ like
// others, while an error from create_transfer itself ends the walk.
AppResult<void> DirectoryWalk::queue_file(std::string local_path, std::string remote_path,
                                          std::optional<AppError> refusal) {
  auto item = context_.manager->create_transfer(
      context_,
      TransferRequest{request_.session_id, request_.direction, std::move(local_path), std::move(remote_path),
                      request_.policy, request_.verify_checksum},
      std::move(refusal));
  if (!item) return fail(std::move(item).error());
  made_.push_back(std::move(*item));
  return {};
}

asio::awaitable<AppResult<std::vector<TransferItem>>> DirectoryWalk::upload() {
  // Local steps run on the runtime's file threads, as a body's do, not a
  // thread each. Lambdas are named before they go there: g++ 12 destroys a
  // temporary inside a co_await at the wrong time.
  auto examine = [local = request_.local_path] { return followed_status(local); };
  const auto root = co_await run_file_work(*context_.runtime, std::move(examine));
  if (!root || !S_ISDIR(root->st_mode)) co_return fail(AppError::validation("请选择有效的本地文件夹"));
  const std::optional<std::string> name = upload_folder_name(request_.local_path);
  if (!name) co_return fail(invalid_folder_name());
  // Trimming keeps the join to one slash: local "/data/photos" goes to "/srv/photos" for remote
  // "/srv/", and to "/photos" for remote "/".
  const std::string folder = trim_trailing_slashes(request_.remote_path) + "/" + *name;
  if (auto made = co_await ensure_remote_directory(*client_, folder); !made) co_return fail(std::move(made).error());

  auto top = std::make_shared<const Ancestry>(Ancestry{{root->st_dev, root->st_ino}, nullptr});
  std::vector<UploadPair> pending{{request_.local_path, folder, std::move(top)}};
  while (!pending.empty()) {
    // Moved out before the call, because upload_children pushes to the same vector, and a
    // reference into it could dangle once it grows. Taking from the back makes the walk depth
    // first: of subdirectories a and b found in that order, b's tree is finished before a is read.
    const UploadPair pair = std::move(pending.back());
    pending.pop_back();
    if (auto read = co_await upload_children(pair, pending); !read) co_return fail(std::move(read).error());
  }
  co_return std::move(made_);
}

asio::awaitable<AppResult<void>> DirectoryWalk::upload_children(const UploadPair& pair,
                                                                std::vector<UploadPair>& pending) {
  auto read = [local = pair.local] { return read_local_children(local); };
  auto children = co_await run_file_work(*context_.runtime, std::move(read));
  if (!children) co_return fail(std::move(children).error());
  for (const LocalChild& child : *children) {
    // Broken links and entries the user may not examine are passed over.
    if (!child.examined) continue;
    const std::string remote = pair.remote + "/" + platform::to_valid_utf8(child.name);
    const std::string local = local_child(pair.local, child.name);
    // The page and the server speak UTF-8: such a name cannot be sent as it
    // is, and its readable stand-in would name another file, or none. Its
    // row, a folder's too, fails without touching either side.
    if (!platform::is_valid_utf8(child.name)) {
      if (auto queued = queue_file(platform::to_valid_utf8(local), remote, name_not_carried()); !queued) {
        co_return fail(std::move(queued).error());
      }
      // For a folder this leaves its whole tree out: one failed row stands for it, and the files
      // below get none.
      continue;
    }
    if (!child.is_dir) {
      if (auto queued = queue_file(local, remote); !queued) {
        co_return fail(std::move(queued).error());
      }
      continue;
    }
    // A link back to a directory the walk is inside would be walked for
    // ever; it is passed over.
    if (on_path(pair.path, child.identity)) continue;
    // Comes after the loop test, so a link back leaves no empty folder on the server, and before
    // the push, so the directory stands when its files are queued.
    if (auto made = co_await ensure_remote_directory(*client_, remote); !made) {
      co_return fail(std::move(made).error());
    }
    pending.push_back({local, remote, std::make_shared<const Ancestry>(Ancestry{child.identity, pair.path})});
  }
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<std::vector<TransferItem>>> DirectoryWalk::download() {
  const std::string trimmed = trim_trailing_slashes(request_.remote_path);
  const std::size_t slash = trimmed.rfind('/');
  // For "/srv/data/" the trimmed path is "/srv/data", the last slash is at 4 and the segment is
  // "data". For "/" both are empty, which is why is_plain_remote_name, which refuses an empty
  // name, is not used here.
  const std::string segment = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (segment.find('\\') != std::string::npos || has_drive_prefix(segment)) co_return fail(invalid_folder_name());
  // The server's root has no name of its own: its tree goes into the local
  // directory itself.
  const std::string source = trimmed.empty() ? std::string("/") : trimmed;
  const std::string target = segment.empty() ? request_.local_path : local_child(request_.local_path, segment);
  auto make = [target] { return make_local_directories(target); };
  if (auto made = co_await run_file_work(*context_.runtime, std::move(make)); !made) co_return fail(std::move(made).error());
  std::vector<DownloadPair> pending{{source, target}};
  while (!pending.empty()) {
    const DownloadPair pair = std::move(pending.back());
    pending.pop_back();
    if (auto read = co_await download_children(pair, pending); !read) co_return fail(std::move(read).error());
  }
  co_return std::move(made_);
}

asio::awaitable<AppResult<void>> DirectoryWalk::download_children(const DownloadPair& pair,
                                                                  std::vector<DownloadPair>& pending) {
  auto listing = co_await client_->read_directory(pair.remote);
  if (!listing) co_return fail(sftp::sftp_error_to_app_error(listing.error()));
  for (const sftp::NameEntry& entry : *listing) {
    // A name that is not one plain component could lead out of the target.
    if (!is_plain_remote_name(entry.name)) continue;
    // The test above also drops "." and "..", which an SFTP listing may contain and which would
    // send the walk round the same directory or up out of it.
    const std::string remote = remote_child(pair.remote, entry.name);
    const std::string local = local_child(pair.local, entry.name);
    // Links are not followed: whatever they point to, they go as files.
    if (entry.attributes.is_directory()) {
      // The path is copied into the closure, as it is needed again for the push below.
      auto make = [local] { return make_local_directories(local); };
      if (auto made = co_await run_file_work(*context_.runtime, std::move(make)); !made) co_return fail(std::move(made).error());
      pending.push_back({remote, local});
      continue;
    }
    if (auto queued = queue_file(local, remote); !queued) co_return fail(std::move(queued).error());
  }
  co_return AppResult<void>{};
}

}  // namespace

std::optional<std::string> upload_folder_name(std::string_view local_dir) {
  std::string_view last;
  std::size_t at = 0;
  // The bound includes the size itself, so an empty tail after a final "/" is one more component,
  // which is ignored; the step past the end then stops the loop. "/data/photos/./" yields "",
  // "data", "photos", "." and "", and leaves "photos".
  while (at <= local_dir.size()) {
    const std::size_t end = std::min(local_dir.find('/', at), local_dir.size());
    const std::string_view component = local_dir.substr(at, end - at);
    if (!component.empty() && component != ".") last = component;
    at = end + 1;
  }
  if (last.empty() || last == ".." || !platform::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

bool is_plain_remote_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length is given because a view made from the bare literal would end at the NUL and not
  // search for it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return !has_drive_prefix(name);
}

asio::awaitable<AppResult<void>> ensure_remote_directory(sftp::SftpClient& client, std::string path) {
  auto attributes = co_await client.stat(path);
  if (attributes) co_return AppResult<void>{};
  // Only a missing path leads on to mkdir; another failure, such as a denied permission, is
  // reported as it is.
  if (!attributes.error().is_no_such_file()) co_return fail(sftp::sftp_error_to_app_error(attributes.error()));
  if (auto made = co_await client.mkdir(std::move(path)); !made) {
    co_return fail(sftp::sftp_error_to_app_error(made.error()));
  }
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<std::vector<TransferItem>>> transfer_directory(TransferContext context,
                                                                         TransferRequest request) {
  if (auto valid = sessions::validate_remote_path(request.remote_path); !valid) co_return fail(std::move(valid).error());
  auto client = co_await sessions::sftp_for_session(*context.sessions, request.session_id);
  if (!client) co_return fail(std::move(client).error());
  // Read out before the request is moved into the walk, since the choice below still needs it.
  const TransferDirection direction = request.direction;
  // Lives in this coroutine's frame, and awaiting the walk before returning keeps it alive until
  // the last directory is read.
  DirectoryWalk walk(context, std::move(request), std::move(*client));
  // Not a conditional expression: g++ 12 mishandles co_await inside one.
  if (direction == TransferDirection::Upload) co_return co_await walk.upload();
  co_return co_await walk.download();
}

}  // namespace velkanter::transfers
