// The comparison's verdicts and its row order, on listings made by hand; the
// listings themselves are read from a real server in the ssh suite.

#include <gtest/gtest.h>

#include <limits>

#include "ops/directory_comparison.hpp"

namespace velkanter::ops {
namespace {

using platform::LocalEntry;
using sessions::RemoteEntry;
using Time = std::optional<std::int64_t>;

LocalEntry local_file(std::string name, std::uint64_t size, Time time) {
  return LocalEntry{name, "/l/" + name, false, size, time};
}
// Size 0 and time 5 differ from remote_dir's 4096 and 7, so a directory pair judged "same" shows
// that neither value was looked at.
LocalEntry local_dir(std::string name) { return LocalEntry{name, "/l/" + name, true, 0, 5}; }
RemoteEntry remote_file(std::string name, std::uint64_t size, Time time) {
  // The mode is octal as in POSIX: 0100000 marks a regular file and 0644 its permissions. The
  // 040000 in remote_dir's mode marks a directory.
  return RemoteEntry{name, "/r/" + name, false, size, time, 0100644};
}
RemoteEntry remote_dir(std::string name, std::uint64_t size = 4096) {
  return RemoteEntry{name, "/r/" + name, true, size, 7, 040755};
}

std::string_view status_text(CompareStatus status) {
  // Indexes the name table by the enum's numeric value, so the table has to keep the enum's order.
  return kCompareStatusNames[static_cast<std::size_t>(status)];
}

TEST(DirectoryComparisonTest, EachPairOfEntriesGetsTheFirstVerdictThatApplies) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // An empty optional stands for a name missing on that side.
  struct Case {
    std::string what;
    std::optional<LocalEntry> local;
    std::optional<RemoteEntry> remote;
    std::string status;
  };
  // The verdicts in order: a missing side, two directories, a file against a directory, equal
  // sizes, then times. Times decide only when both are known and more than 2 s apart: 103 against
  // 100 is newer_local, 102 against 100 stays size_diff. The file against a directory has equal
  // sizes of 4096 and times far apart, yet gets size_diff, so the mismatch of kinds comes before
  // both. The rows with kMax and kMin need a comparison that doesn't overflow, as their difference
  // doesn't fit 64 signed bits.
  const std::vector<Case> cases = {
      {"local only", local_file("a", 1, 1), std::nullopt, "only_local"},
      {"remote only", std::nullopt, remote_file("a", 1, 1), "only_remote"},
      {"directories whatever their sizes and times", local_dir("a"), remote_dir("a", 12288), "same"},
      {"equal sizes, hours apart", local_file("a", 10, 0), remote_file("a", 10, 7200), "same"},
      {"equal sizes, no times", local_file("a", 10, std::nullopt), remote_file("a", 10, std::nullopt), "same"},
      {"local 3 s later", local_file("a", 10, 103), remote_file("a", 12, 100), "newer_local"},
      {"remote 3 s later", local_file("a", 10, 100), remote_file("a", 12, 103), "newer_remote"},
      {"exactly 2 s apart", local_file("a", 10, 102), remote_file("a", 12, 100), "size_diff"},
      {"exactly 2 s apart the other way", local_file("a", 10, 100), remote_file("a", 12, 102), "size_diff"},
      {"same time", local_file("a", 10, 100), remote_file("a", 12, 100), "size_diff"},
      {"remote time missing", local_file("a", 10, 103), remote_file("a", 12, std::nullopt), "size_diff"},
      {"local time missing", local_file("a", 10, std::nullopt), remote_file("a", 12, 103), "size_diff"},
      {"local file, remote directory", local_file("a", 4096, 500), remote_dir("a"), "size_diff"},
      {"local directory, remote file", local_dir("a"), remote_file("a", 0, 1), "size_diff"},
      {"times at the ends of the range", local_file("a", 1, kMax), remote_file("a", 2, kMin), "newer_local"},
      {"times at the other ends", local_file("a", 1, kMin), remote_file("a", 2, kMax), "newer_remote"},
      {"negative times", local_file("a", 1, -10), remote_file("a", 2, -13), "newer_local"},
  };
  for (const Case& c : cases) {
    // compare_status takes a null pointer for the side that has no entry.
    const CompareStatus status = compare_status(c.local ? &*c.local : nullptr, c.remote ? &*c.remote : nullptr);
    EXPECT_EQ(status_text(status), c.status) << c.what;
  }
}

TEST(DirectoryComparisonTest, OneRowPerNameWithTheFieldsOfEachSideAndNullsForTheMissingOne) {
  const std::vector<LocalEntry> local = {local_file("both.txt", 10, 103), local_dir("mine"),
                                         local_file("clash", 4096, 9)};
  // "clash" is a file locally and a directory here; one directory side is enough for is_dir and
  // for a place among the directories, ahead of "mine". "theirs" has no time, so its
  // remote_modified_at is null although the entry exists. The "." and ".." entries must give no
  // row.
  const std::vector<RemoteEntry> remote = {remote_file("both.txt", 12, 100), remote_file("theirs", 3, std::nullopt),
                                           remote_dir("clash"), remote_file(".", 0, 0), remote_file("..", 0, 0)};
  const json::Json rows = compare_entries_to_json(compare_listings(local, remote));
  // Parsing and dumping the literal again takes out its line breaks and indentation.
  const json::Json expected = json::Json::parse(R"([
    {"name":"clash","is_dir":true,"local_path":"/l/clash","remote_path":"/r/clash","local_size":4096,
     "remote_size":4096,"local_modified_at":9,"remote_modified_at":7,"status":"size_diff"},
    {"name":"mine","is_dir":true,"local_path":"/l/mine","remote_path":null,"local_size":0,
     "remote_size":null,"local_modified_at":5,"remote_modified_at":null,"status":"only_local"},
    {"name":"both.txt","is_dir":false,"local_path":"/l/both.txt","remote_path":"/r/both.txt","local_size":10,
     "remote_size":12,"local_modified_at":103,"remote_modified_at":100,"status":"newer_local"},
    {"name":"theirs","is_dir":false,"local_path":null,"remote_path":"/r/theirs","local_size":null,
     "remote_size":3,"local_modified_at":null,"remote_modified_at":null,"status":"only_remote"}
  ])");
  // Compared as text, so that the order of the nine keys counts too.
  EXPECT_EQ(rows.dump(), expected.dump());
  // No rows give an empty array, not null.
  EXPECT_EQ(compare_entries_to_json({}).dump(), "[]");
}

TEST(DirectoryComparisonTest, NamesMatchByteForByteAndSortDirectoriesFirstThenByLowerCasedName) {
  // "é" precomposed locally and decomposed remotely: two names, as their
  // bytes differ; so are README and readme.
  const std::vector<LocalEntry> local = {local_file("README", 1, 1),           local_file("alpha.txt", 1, 1),
                                         local_dir("Beta.txt"),                local_file("ab", 1, 1),
                                         local_file("\xC3\xA9t\xC3\xA9", 1, 1), local_file("Zed", 1, 1)};
  const std::vector<RemoteEntry> remote = {remote_file("readme", 1, 1), remote_file("a", 1, 1),
                                           remote_file("e\xCC\x81t\xC3\xA9", 1, 1), remote_dir("\xCE\xA9"),
                                           remote_dir("_d")};
  // Names are sorted by the bytes of their lower-cased form. "_d" comes before "Beta.txt" because
  // '_' (0x5F) is below 'b' (0x62), though it is above 'B' (0x42). "Zed" comes after "alpha.txt"
  // for the same reason, and the name starting with byte 0xC3 follows all the ASCII ones.
  std::vector<std::string> order;
  for (const CompareEntry& row : compare_listings(local, remote)) {
    order.push_back(row.name + ":" + std::string(status_text(row.status)));
  }
  ASSERT_EQ(order.size(), 11u);
  // Names equal once lower-cased have no order between them.
  const std::vector<std::string> same_key(order.begin() + 7, order.begin() + 9);
  EXPECT_TRUE(same_key == (std::vector<std::string>{"README:only_local", "readme:only_remote"}) ||
              same_key == (std::vector<std::string>{"readme:only_remote", "README:only_local"}))
      << same_key[0] << " " << same_key[1];
  // With that pair taken out, the nine rows left have one possible order and can be compared as a
  // whole.
  order.erase(order.begin() + 7, order.begin() + 9);
  EXPECT_EQ(order, (std::vector<std::string>{"_d:only_remote", "Beta.txt:only_local", "\xCE\xA9:only_remote",
                                             "a:only_remote", "ab:only_local", "alpha.txt:only_local",
                                             "e\xCC\x81t\xC3\xA9:only_remote", "Zed:only_local",
                                             "\xC3\xA9t\xC3\xA9:only_local"}));
}

TEST(DirectoryComparisonTest, ANameListedTwiceOnOneSideCountsItsLaterEntry) {
  // The sizes are chosen so that a wrong pick shows. The later entries, 5 bytes at 100 and 9 bytes
  // at 1, give newer_local. The first two would give size_diff, and the later local one against
  // the first remote one would give "same", both being 5 bytes.
  const std::vector<LocalEntry> local = {local_file("twice", 1, 1), local_file("twice", 5, 100)};
  const std::vector<RemoteEntry> remote = {remote_file("twice", 5, 1), remote_file("twice", 9, 1)};
  const auto rows = compare_listings(local, remote);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].local_size, 5u);
  EXPECT_EQ(rows[0].remote_size, 9u);
  EXPECT_EQ(status_text(rows[0].status), "newer_local");
}

}  // namespace
}  // namespace velkanter::ops
