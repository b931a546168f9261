#pragma once
// The local side of the file browser: one directory listed, the user's usual
// starting places, and dropped paths sorted into files and directories.
// Nothing here changes the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace velkanter::platform {

struct LocalEntry {
  std::string name;
  std::string path;
  bool is_dir = false;  // a directory, not a link to one
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_at;
};

struct LocalListing {
  std::string path;
  std::vector<LocalEntry> entries;
};

struct ClassifiedPaths {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
};

using QuickLocation = std::pair<std::string, std::string>;

bool compare_local_entries(const LocalEntry& a, const LocalEntry& b);
// A blank path lists USERPROFILE, else HOME, else ".".
AppResult<LocalListing> list_local_directory(const std::string& path);
// Home, the desktop and download directories that exist, and "/".
std::vector<QuickLocation> local_quick_paths();
ClassifiedPaths classify_local_paths(const std::vector<std::string>& paths);

json::Json local_listing_to_json(const LocalListing& listing);
json::Json quick_locations_to_json(const std::vector<QuickLocation>& locations);
json::Json classified_paths_to_json(const ClassifiedPaths& classified);

}  // namespace velkanter::platform
