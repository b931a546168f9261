// The local-remote comparison through the dispatcher, against directories
// on the local disk and on a real OpenSSH server: the verdict of every kind
// of pair, names that a shell or a path join would misread, and the errors,
// with the server left unasked when the local side already fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <future>
#include <map>

#include "ssh/session_test_support.hpp"
#include "ssh/transfers/transfer_fixture.hpp"

namespace velkanter::ssh_testing {
namespace {

// Times in the cases are whole-second offsets from this one value, which makes the gap between two
// sides exact.
constexpr std::int64_t kBase = 1'700'000'000;

// The transfer fixture's server, session and the two directories.
class ComparisonTest : public TransferFixture {
 protected:
  // A file of `size` bytes whose modification time is `time`.
  static void file(const fs::path& path, std::size_t size, std::int64_t time) {
    // The content goes first, since writing would set the modification time to now.
    write_text(path, std::string(size, 'x'));
    set_time(path, time);
  }
  static void set_time(const fs::path& path, std::int64_t time) {
    const timespec times[2] = {{time, 0}, {time, 0}};
    // A failed assertion leaves only this helper; the test that called it runs on with the failure
    // recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // Session and directories are parameters so that the failure cases can break one at a time; the
  // overload below fills in the fixture's own.
  Reply compare(const std::string& session, const std::string& local, const std::string& remote) {
    return harness_.call("compare_local_remote", {{"sessionId", session}, {"localDir", local}, {"remoteDir", remote}});
  }
  Reply compare() { return compare(session_, local_dir().string(), remote_dir().string()); }

  // Rows with the same name collapse into the last one, so the size of the map counts distinct
  // names and not rows.
  static std::map<std::string, Json> by_name(const Json& rows) {
    std::map<std::string, Json> out;
    for (const Json& row : rows) out[row["name"].get<std::string>()] = row;
    return out;
  }
};

// The table fixes the rules. Equal sizes are "same" even 10800 seconds apart. With different sizes
// the later side wins at a gap of 3 seconds, but at 2 the verdict is only "size_diff". Two
// directories are "same" whatever they hold, and a file facing a directory is "size_diff" with
// is_dir true. README and readme do not pair.
TEST_F(ComparisonTest, EveryKindOfPairGetsItsVerdictAndTheFieldsOfTheSidesThatHaveIt) {
  struct Case {
    std::string name;
    // A size of -1 makes a directory; no entry at all with -2.
    int local_size;
    std::int64_t local_time;
    int remote_size;
    std::int64_t remote_time;
    std::string status;
    bool is_dir;
  };
  const std::vector<Case> cases = {
      {"same-size-hours-apart.txt", 10, kBase, 10, kBase + 3 * 3600, "same", false},
      {"newer-local.txt", 10, kBase + 3, 12, kBase, "newer_local", false},
      {"newer-remote.txt", 10, kBase, 12, kBase + 3, "newer_remote", false},
      {"two-seconds.txt", 10, kBase, 12, kBase + 2, "size_diff", false},
      {"only-local.txt", 5, kBase, -2, 0, "only_local", false},
      {"only-local-dir", -1, kBase, -2, 0, "only_local", true},
      {"only-remote.txt", -2, 0, 7, kBase, "only_remote", false},
      {"dirs-with-other-contents", -1, kBase, -1, kBase + 100, "same", true},
      {"file-here-dir-there", 4096, kBase, -1, kBase, "size_diff", true},
      {"README", 1, kBase, -2, 0, "only_local", false},
      {"readme", -2, 0, 1, kBase, "only_remote", false},
  };
  for (const Case& c : cases) {
    // Lays out both sides with the same steps, so a case differs between them only by its size and
    // time.
    for (const auto& [size, time, dir] : {std::tuple{c.local_size, c.local_time, local_dir()},
                                          std::tuple{c.remote_size, c.remote_time, remote_dir()}}) {
      if (size == -2) continue;
      if (size == -1) {
        fs::create_directories(dir / c.name);
        // The two directories get children of different names, so a comparison that descended into
        // them could not call them the same.
        write_text(dir / c.name / (dir == local_dir() ? "inside-here" : "inside-there"), "unlike");
        // Has to follow the write, because creating an entry updates the directory's own
        // modification time.
        set_time(dir / c.name, time);
      } else {
        file(dir / c.name, static_cast<std::size_t>(size), time);
      }
    }
  }
  own_remote();
  const Reply reply = compare();
  ASSERT_TRUE(reply.success) << reply.value.dump();
  const auto rows = by_name(reply.value);
  // The children of the directories are not among the cases, so a listing that went one level down
  // would raise this count.
  EXPECT_EQ(rows.size(), cases.size()) << reply.value.dump(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(rows.contains(c.name));
    const Json& row = rows.at(c.name);
    EXPECT_EQ(row["status"], c.status);
    EXPECT_EQ(row["is_dir"], c.is_dir);
    // A side without the entry must answer null in all three fields, not zero or an empty path.
    if (c.local_size == -2) {
      EXPECT_TRUE(row["local_path"].is_null() && row["local_size"].is_null() && row["local_modified_at"].is_null());
    } else {
      EXPECT_EQ(row["local_path"], (local_dir() / c.name).string());
      // A local directory reports size 0, whatever the file system says about it.
      EXPECT_EQ(row["local_size"], c.local_size == -1 ? 0 : c.local_size);
      EXPECT_EQ(row["local_modified_at"], c.local_time);
    }
    if (c.remote_size == -2) {
      EXPECT_TRUE(row["remote_path"].is_null() && row["remote_size"].is_null() &&
                  row["remote_modified_at"].is_null());
    } else {
      EXPECT_EQ(row["remote_path"], (remote_dir() / c.name).string());
      // For a remote directory the size is left unchecked; its time still has to match.
      if (c.remote_size >= 0) {
        EXPECT_EQ(row["remote_size"], c.remote_size);
      }
      EXPECT_EQ(row["remote_modified_at"], c.remote_time);
    }
  }
  // Directories first, whatever their names.
  bool files_began = false;
  for (const Json& row : reply.value) {
    // Once a file was seen the flag stays set, so a directory in any later row fails.
    if (!row["is_dir"].get<bool>()) files_began = true;
    EXPECT_FALSE(files_began && row["is_dir"].get<bool>()) << row["name"];
  }
}

TEST_F(ComparisonTest, NamesAShellOrAPathJoinWouldMisreadComeBackAsTheyAre) {
  // The list mixes an option lookalike, quotes, blanks at either end, control characters and shell
  // syntax. "..." is an ordinary name that a loose filter for "." and ".." would drop.
  const std::vector<std::string> names = {"-rf",        "a b",        "quote'd",  "back\\slash", "new\nline",
                                          "$(id)",      "*",          "中文.txt", "tab\there",   " lead",
                                          "trail ",     ".hidden",    "...",      "semi;colon",  "\x7f"};
  for (const std::string& name : names) {
    file(local_dir() / name, 3, kBase);
    // Equal sizes make the expected verdict "same" in spite of the 60 seconds between the sides.
    file(remote_dir() / name, 3, kBase + 60);
  }
  own_remote();
  const Reply reply = compare();
  ASSERT_TRUE(reply.success) << reply.value.dump();
  const auto rows = by_name(reply.value);
  EXPECT_EQ(rows.size(), names.size()) << reply.value.dump(1);
  for (const std::string& name : names) {
    ASSERT_TRUE(rows.contains(name)) << name;
    EXPECT_EQ(rows.at(name)["status"], "same") << name;
    // Compares with the plain joined path, so any quoting or escaping left in the answer shows up.
    EXPECT_EQ(rows.at(name)["remote_path"], (remote_dir() / name).string());
  }
  // The server's own "." and ".." never give a row.
  EXPECT_FALSE(rows.contains(".") || rows.contains(".."));
}

TEST_F(ComparisonTest, BytesThatAreNotUtf8AnswerReplacedOnBothSidesAndStillPair) {
  // 0xff and 0xfe never occur in UTF-8. Each is answered as one U+FFFD, three bytes long, so the 9
  // bytes of this name come back as 13.
  const std::string name = "bad\xff\xfename";
  file(local_dir() / name, 4, kBase);
  file(remote_dir() / name, 4, kBase);
  own_remote();
  const Reply reply = compare();
  ASSERT_TRUE(reply.success) << reply.value.dump();
  // A single row proves the pairing; sides that failed to match would give two.
  ASSERT_EQ(reply.value.size(), 1u) << reply.value.dump();
  EXPECT_EQ(reply.value[0]["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  EXPECT_EQ(reply.value[0]["status"], "same");
}

TEST_F(ComparisonTest, TwoEmptyDirectoriesAnswerAnEmptyArray) {
  const Reply reply = compare();
  ASSERT_TRUE(reply.success) << reply.value.dump();
  // An empty array is not equal to null, so an answer without a value fails here.
  EXPECT_EQ(reply.value, Json::array());
}

TEST_F(ComparisonTest, AnEmptyLocalDirectoryMeansTheUsersProfileDirectory) {
  const fs::path profile = work_.path() / "profile";
  fs::create_directories(profile);
  file(profile / "from-profile.txt", 2, kBase);
  const char* saved = std::getenv("USERPROFILE");
  // Copied into a string, because the pointer from getenv may not survive the setenv that follows.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("USERPROFILE", profile.c_str(), 1);
  const Reply reply = compare(session_, "", remote_dir().string());
  // Restored before the first assertion: a failing ASSERT returns from the test at once and would
  // leave the changed variable to the tests after it.
  if (previous) {
    ::setenv("USERPROFILE", previous->c_str(), 1);
  } else {
    ::unsetenv("USERPROFILE");
  }
  ASSERT_TRUE(reply.success) << reply.value.dump();
  ASSERT_EQ(reply.value.size(), 1u) << reply.value.dump();
  EXPECT_EQ(reply.value[0]["local_path"], (profile / "from-profile.txt").string());
  // The remote directory is empty here, so the one file of the profile has no partner.
  EXPECT_EQ(reply.value[0]["status"], "only_local");
}

TEST_F(ComparisonTest, FailuresAnswerTheErrorAloneAndALocalOneComesBeforeTheServerIsAsked) {
  write_text(local_dir() / "plain-file", "x");
  fs::create_directories(remote_dir() / "locked");
  ::chmod((remote_dir() / "locked").c_str(), 0);
  const std::string missing_remote = (remote_dir() / "missing").string();
  // With prefix set, only the start of the message is fixed, and the text after it may vary.
  struct Case {
    std::string what, session, local, remote, error;
    bool prefix;
  };
  // The first case is wrong twice, with a missing local directory and an unknown session.
  // Expecting the local error there shows which check comes first.
  const std::vector<Case> cases = {
      {"missing local directory, unknown session", "no-such-session", (local_dir() / "missing").string(),
       remote_dir().string(), "本地目录不存在", false},
      {"local path names a file", session_, (local_dir() / "plain-file").string(), remote_dir().string(),
       "本地目录不存在", false},
      {"unknown session", "no-such-session", local_dir().string(), remote_dir().string(), "会话不存在或已关闭", false},
      {"remote path climbs", session_, local_dir().string(), remote_dir().string() + "/../x", "远端路径无效", false},
      {"remote path empty", session_, local_dir().string(), "", "远端路径无效", false},
      {"remote directory missing", session_, local_dir().string(), missing_remote, "SFTP 错误：", true},
      {"remote directory unreadable", session_, local_dir().string(), (remote_dir() / "locked").string(),
       "SFTP 错误：", true},
  };
  for (const Case& c : cases) {
    const Reply reply = compare(c.session, c.local, c.remote);
    ASSERT_FALSE(reply.success) << c.what << ": " << reply.value.dump();
    ASSERT_TRUE(reply.value.is_string()) << c.what;
    const std::string text = reply.value.get<std::string>();
    if (c.prefix) {
      // Searching backwards from position 0 can match only at the start, which makes this a
      // starts-with test.
      EXPECT_EQ(text.rfind(c.error, 0), 0u) << c.what << ": " << text;
    } else {
      EXPECT_EQ(text, c.error) << c.what;
    }
  }
}

TEST_F(ComparisonTest, ComparisonsOnOneSessionRunSideBySideAndAgree) {
  for (int i = 0; i < 200; ++i) {
    file(local_dir() / ("f" + std::to_string(i)), static_cast<std::size_t>(i), kBase);
    // Every seventh file, 0 included, is one byte longer on the remote side. The times drift apart
    // by up to 199 seconds, which must not matter where the sizes are equal.
    file(remote_dir() / ("f" + std::to_string(i)), static_cast<std::size_t>(i % 7 == 0 ? i + 1 : i), kBase + i);
  }
  own_remote();
  std::vector<std::future<Reply>> running;
  // std::launch::async gives each call a thread of its own; with the default policy they might run
  // one after another inside get().
  for (int i = 0; i < 6; ++i) running.push_back(std::async(std::launch::async, [&] { return compare(); }));
  std::vector<Reply> replies;
  for (auto& one : running) replies.push_back(one.get());
  ASSERT_TRUE(replies[0].success) << replies[0].value.dump();
  ASSERT_EQ(replies[0].value.size(), 200u);
  std::size_t differing = 0;
  for (const Json& row : replies[0].value) differing += row["status"] != "same";
  // The multiples of 7 from 0 to 196 are 29 files. For file 0 both times are equal as well, and
  // its sizes 0 and 1 alone make it differ.
  EXPECT_EQ(differing, 29u);
  // Compares whole answers, so the order of the rows has to agree too.
  for (const Reply& reply : replies) EXPECT_EQ(reply.value, replies[0].value);
}

}  // namespace
}  // namespace velkanter::ssh_testing
