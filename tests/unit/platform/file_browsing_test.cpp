// The rules of file browsing that need no server: the remote path check,
// listing order and paths, root spellings, backup names, server names taken
// as children, and the local listing, quick places and classification over
// temporary trees.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/local_files.hpp"
#include "sessions/remote_files.hpp"
#include "sessions/sftp_session.hpp"
#include "test_files.hpp"

namespace velkanter::sessions {
namespace {

using ScratchDir = testing_support::ScratchDirectory;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(RemotePathCheck, RefusesEmptyNulAndParentComponentsOnly) {
  const std::vector<std::string> refused{"", "..", "/home/..", "/home/../etc", "../x", std::string("/a\0b", 4)};
  for (const auto& path : refused) {
    auto checked = validate_remote_path(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), AppError::validation("远端路径无效"));
  }
  for (const std::string path : {"/", ".", "a/..b", ".../x", "//srv//data/", "..\\x", "~/x", "with space", "..."}) {
    EXPECT_TRUE(validate_remote_path(path)) << path;
  }
}

TEST(RemotePaths, ChildrenRootsAndBackups) {
  EXPECT_EQ(child_path("/", "etc"), "/etc");
  EXPECT_EQ(child_path("/home/user/", "a"), "/home/user/a");
  EXPECT_EQ(child_path("/home/user", "a"), "/home/user/a");
  EXPECT_EQ(child_path(".", "a"), "./a");
  for (const std::string root : {"/", "//", "/./", "/.", "/././/"}) EXPECT_TRUE(names_remote_root(root)) << root;
  for (const std::string other : {".", "/a", "./", "/..x", "a/"}) EXPECT_FALSE(names_remote_root(other)) << other;
  EXPECT_EQ(backup_name("/srv/app/config.yml", 1741503902), "/srv/app/config.yml.bak.20250309070502");
  EXPECT_EQ(backup_name("notes.txt", 0), "notes.txt.bak.19700101000000");
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) EXPECT_FALSE(is_child_name(bad));
  EXPECT_TRUE(is_child_name("...")) ;
  EXPECT_TRUE(is_child_name(".hidden"));
}

TEST(RemoteEntries, TakeTheServersAttributesAndSortDirectoriesFirst) {
  sftp::NameEntry link{"ln", "", {}};
  link.attributes.permissions = 0120777;
  sftp::NameEntry odd{"caf\xe9", "", {}};
  const RemoteEntry from_link = to_remote_entry(link, "/d");
  EXPECT_FALSE(from_link.is_dir);
  EXPECT_EQ(from_link.permissions, 0120777u);
  const RemoteEntry from_odd = to_remote_entry(odd, "/d/");
  EXPECT_EQ(from_odd.name, "caf\xEF\xBF\xBD");
  EXPECT_EQ(from_odd.path, "/d/caf\xEF\xBF\xBD");
  EXPECT_EQ(from_odd.size, 0u);
  EXPECT_FALSE(from_odd.modified_at);

  std::vector<RemoteEntry> entries;
  for (const auto& [name, is_dir] : std::vector<std::pair<std::string, bool>>{
           {"b.txt", false}, {"README", false}, {"A.txt", false}, {"zeta", true}, {"readme", false}}) {
    RemoteEntry entry;
    entry.name = name;
    entry.is_dir = is_dir;
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), compare_remote_entries);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "A.txt", "b.txt", "README", "readme"}));
}

class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvironmentGuard() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(LocalFiles, ListsDirectoriesFirstWithLinksAmongTheFiles) {
  ScratchDir dir("local-list");
  write_file(dir.path() / "b.txt", "bb");
  write_file(dir.path() / "A.txt", "a");
  fs::create_directory(dir.path() / "Z");
  fs::create_directory(dir.path() / "a");
  fs::create_directory_symlink(dir.path() / "Z", dir.path() / "link");
  write_file(dir.path() / "old", "");
  const timeval before_epoch[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimes((dir.path() / "old").c_str(), before_epoch), 0);

  auto listing = platform::list_local_directory(dir.path().string());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->path, dir.path().string());
  std::vector<std::string> names;
  for (const auto& entry : listing->entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Z", "A.txt", "b.txt", "link", "old"}));
  EXPECT_FALSE(listing->entries[4].is_dir);
  EXPECT_EQ(listing->entries[3].size, 2u);
  EXPECT_EQ(listing->entries[3].path, (dir.path() / "b.txt").string());
  EXPECT_FALSE(listing->entries[5].modified_at);
  EXPECT_EQ(local_listing_to_json(*listing)[1][0].dump(), "{\"name\":\"a\",\"path\":\"" + (dir.path() / "a").string() +
                                                             "\",\"is_dir\":true,\"size\":0,\"modified_at\":" +
                                                             std::to_string(*listing->entries[0].modified_at) + "}");

  EXPECT_EQ(platform::list_local_directory((dir.path() / "b.txt").string()).error(), AppError::validation("本地目录不存在"));
  EXPECT_EQ(platform::list_local_directory(" " + dir.path().string()).error(), AppError::validation("本地目录不存在"));
  EnvironmentGuard profile("USERPROFILE");
  ::setenv("USERPROFILE", (dir.path() / "a").c_str(), 1);
  auto blank = platform::list_local_directory("   ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->path, (dir.path() / "a").string());
  EXPECT_TRUE(blank->entries.empty());
}

TEST(LocalFiles, QuickPlacesAndClassification) {
  ScratchDir home("local-home");
  EnvironmentGuard profile("USERPROFILE");
  EnvironmentGuard home_variable("HOME");
  EnvironmentGuard config("XDG_CONFIG_HOME");
  ::unsetenv("USERPROFILE");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", home.path().c_str(), 1);
  fs::create_directory(home.path() / "Desktop");
  EXPECT_EQ(platform::local_quick_paths(), (std::vector<platform::QuickLocation>{{"主目录", home.path().string()},
                                                             {"桌面", (home.path() / "Desktop").string()},
                                                             {"/", "/"}}));
  fs::create_directories(home.path() / ".config");
  fs::create_directory(home.path() / "Telechargements");
  write_file(home.path() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  EXPECT_EQ(platform::local_quick_paths()[2], (platform::QuickLocation{"下载", (home.path() / "Telechargements").string()}));

  write_file(home.path() / "f", "x");
  const std::string file = (home.path() / "f").string();
  const std::string folder = (home.path() / "Desktop").string();
  fs::create_symlink(home.path() / "missing", home.path() / "broken");
  const platform::ClassifiedPaths sorted =
      platform::classify_local_paths({file, folder, (home.path() / "nothing").string(), (home.path() / "broken").string(), file});
  EXPECT_EQ(sorted.files, (std::vector<std::string>{file, file}));
  EXPECT_EQ(sorted.dirs, (std::vector<std::string>{folder}));
  EXPECT_EQ(classified_paths_to_json(sorted).dump(), "{\"files\":[\"" + file + "\",\"" + file + "\"],\"dirs\":[\"" + folder + "\"]}");
}

}  // namespace
}  // namespace velkanter::sessions
