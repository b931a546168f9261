#include "platform/local_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/unicode.hpp"

namespace velkanter::platform {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_directory() {
  if (auto profile = environment("USERPROFILE")) return profile;
  return environment("HOME");
}

std::string join(const std::string& directory, std::string_view name) {
  if (!directory.empty() && directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

bool is_real_directory(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// XDG_DESKTOP_DIR and the like from user-dirs.dirs, "$HOME/" expanded.
std::optional<std::string> user_directory(const std::string& home, std::string_view key) {
  const auto config = environment("XDG_CONFIG_HOME");
  const std::string file = (config && !config->empty() ? *config : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0 || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (value.empty() || value.front() != '/') return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void add_user_directory(std::vector<QuickLocation>& out, const std::string& home, std::string label,
                        std::string_view key, std::string_view fallback) {
  const std::string path = user_directory(home, key).value_or(join(home, fallback));
  // The desktop directory set to the home directory itself means none.
  if (path != home && is_real_directory(path)) out.emplace_back(std::move(label), path);
}

}  // namespace

bool compare_local_entries(const LocalEntry& a, const LocalEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return platform::lower_case_before(a.name, b.name);
}

AppResult<LocalListing> list_local_directory(const std::string& path) {
  std::string directory = path;
  if (platform::trim_white_space(path).empty()) directory = home_directory().value_or(".");
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return fail(AppError::validation("本地目录不存在"));
  }
  struct CloseDirectory {
    void operator()(DIR* directory) const { ::closedir(directory); }
  };
  std::unique_ptr<DIR, CloseDirectory> handle(::opendir(directory.c_str()));
  if (!handle) return fail(io_error_from_os(std::error_code(errno, std::generic_category())));
  LocalListing listing;
  listing.path = platform::to_valid_utf8(directory);
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = join(directory, name);
    struct stat own {};
    // An entry that cannot be read any more is left out.
    if (::lstat(full.c_str(), &own) != 0) continue;
    LocalEntry item;
    item.name = platform::to_valid_utf8(name);
    item.path = platform::to_valid_utf8(full);
    item.is_dir = S_ISDIR(own.st_mode);
    item.size = item.is_dir ? 0 : static_cast<std::uint64_t>(own.st_size);
    if (own.st_mtim.tv_sec >= 0) item.modified_at = static_cast<std::int64_t>(own.st_mtim.tv_sec);
    listing.entries.push_back(std::move(item));
  }
  std::stable_sort(listing.entries.begin(), listing.entries.end(), compare_local_entries);
  return listing;
}

std::vector<QuickLocation> local_quick_paths() {
  std::vector<QuickLocation> out;
  if (const auto home = home_directory()) {
    out.emplace_back("主目录", *home);
    add_user_directory(out, *home, "桌面", "XDG_DESKTOP_DIR", "Desktop");
    add_user_directory(out, *home, "下载", "XDG_DOWNLOAD_DIR", "Downloads");
  }
  // The one root of this platform stands where the drives would.
  out.emplace_back("/", "/");
  return out;
}

ClassifiedPaths classify_local_paths(const std::vector<std::string>& paths) {
  ClassifiedPaths out;
  for (const std::string& path : paths) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      out.dirs.push_back(path);
    } else if (S_ISREG(status.st_mode)) {
      out.files.push_back(path);
    }
  }
  return out;
}

json::Json local_listing_to_json(const LocalListing& listing) {
  json::Json entries = json::Json::array();
  for (const LocalEntry& entry : listing.entries) {
    json::Json item = json::Json::object();
    item["name"] = entry.name;
    item["path"] = entry.path;
    item["is_dir"] = entry.is_dir;
    item["size"] = entry.size;
    item["modified_at"] = entry.modified_at ? json::Json(*entry.modified_at) : json::Json(nullptr);
    entries.push_back(std::move(item));
  }
  return json::Json::array({listing.path, std::move(entries)});
}

json::Json quick_locations_to_json(const std::vector<QuickLocation>& locations) {
  json::Json out = json::Json::array();
  for (const auto& [label, path] : locations) out.push_back(json::Json::array({label, path}));
  return out;
}

json::Json classified_paths_to_json(const ClassifiedPaths& classified) {
  json::Json out = json::Json::object();
  out["files"] = classified.files;
  out["dirs"] = classified.dirs;
  return out;
}

}  // namespace velkanter::platform
