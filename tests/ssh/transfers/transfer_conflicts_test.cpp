// The look before queuing against a real OpenSSH server: which planned
// transfers are reported in both directions, with which sizes, times and
// partial lengths, and which inputs fail the whole call.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "ssh/transfers/transfer_fixture.hpp"

namespace velkanter::ssh_testing {
namespace {

// Puts files on both sides of a transfer, sends lists of local and remote path pairs through one
// dispatcher call, and compares the JSON that comes back. The tests prepare sizes and modification
// times first, since the answer is built from what stands on disk at the moment of the call.
// Records come back in the order of the pairs, with unreported pairs left out, so expectations are
// matched by position. The session comes from the fixture's session_, and a test can point later
// calls elsewhere by overwriting it.
class TransferConflictsTest : public TransferFixture {
 protected:
  // The pairs go out as raw JSON, unchecked here, so a test can also send malformed ones and see
  // how the call refuses them.
  Reply inspect(const std::string& direction, const Json& pairs) {
    return harness_.call("inspect_transfer_conflicts",
                         {{"sessionId", session_}, {"direction", direction}, {"pairs", pairs}});
  }

  // Whole seconds only; the nanoseconds are dropped. A failed stat marks the test as failed but
  // does not stop it, and the zeroed struct then yields 0.
  static std::int64_t mtime_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtim.tv_sec;
  }
  // Sets access and modification time alike. Call it after the file's last write, because a write
  // would move the time again. A failed assertion leaves only this helper; the calling test runs
  // on.
  static void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
};

TEST_F(TransferConflictsTest, UploadsAreReportedWhenTheTargetExistsOrItsPartialFileHoldsData) {
  write_text(local("src.bin"), std::string(1000, 's'));
  set_mtime(local("src.bin"), 1'600'000'000);
  fs::create_directories(local_dir() / "folder");
  put_remote("present.bin", std::string(300, 'p'));
  set_mtime(remote_dir() / "present.bin", 1'700'000'000);
  put_remote("half.bin.qvx.part", std::string(4096, 'h'));
  // An empty partial file counts as none: with no target beside it, this pair must stay out of the
  // answer, while the 4096 bytes of half.bin are enough to report that one.
  put_remote("empty_part.bin.qvx.part", "");
  fs::create_directories(remote_dir() / "is_dir");
  own_remote();

  struct Case {
    std::string local, remote;
    std::optional<Json> reported;  // none: not reported
  };
  const std::string src = local("src.bin");
  // Six pairs give three records: half.bin at index 0, present.bin at 1 and is_dir at 2. The
  // checks below use these positions, so a new reported case belongs after is_dir. The time of
  // is_dir is read while this table is built, so nothing may be created inside that directory
  // afterwards.
  const std::vector<Case> cases{
      {src, remote("absent.bin"), std::nullopt},
      {src, remote("empty_part.bin"), std::nullopt},
      {src, remote("half.bin"),
       Json{{"local_path", src}, {"remote_path", remote("half.bin")}, {"file_name", "src.bin"},
            {"source_size", 1000}, {"target_size", 0}, {"source_modified_at", 1'600'000'000},
            {"target_modified_at", nullptr}, {"part_bytes", 4096}}},
      {src, remote("present.bin"),
       Json{{"local_path", src}, {"remote_path", remote("present.bin")}, {"file_name", "src.bin"},
            {"source_size", 1000}, {"target_size", 300}, {"source_modified_at", 1'600'000'000},
            {"target_modified_at", 1'700'000'000}, {"part_bytes", 0}}},
      // A directory on the server is a target that exists.
      {src, remote("is_dir"),
       Json{{"local_path", src}, {"remote_path", remote("is_dir")}, {"file_name", "src.bin"},
            {"source_size", 1000}, {"target_size", 0},
            {"source_modified_at", 1'600'000'000}, {"target_modified_at", mtime_of(remote_dir() / "is_dir")},
            {"part_bytes", 0}}},
      // A local directory is never reported, whatever stands remotely.
      {(local_dir() / "folder").string(), remote("present.bin"), std::nullopt},
  };
  Json pairs = Json::array();
  Json expected = Json::array();
  for (const Case& c : cases) {
    pairs.push_back(Json::array({c.local, c.remote}));
    if (c.reported) expected.push_back(*c.reported);
  }
  const Reply answer = inspect("upload", pairs);
  ASSERT_TRUE(answer.success) << error_text(answer);
  // The directory's size is whatever the file system says; only its place matters.
  ASSERT_EQ(answer.value.size(), expected.size()) << answer.value.dump();
  // Taking the size from the answer makes this one field match itself; the rest of the record is
  // still compared. The size assertion before it keeps index 2 in range.
  expected[2]["target_size"] = answer.value[2]["target_size"];
  EXPECT_EQ(answer.value, expected);
  // The key order is the record's.
  EXPECT_EQ(answer.value[0].dump().substr(0, 14), R"({"local_path":)");
  // Pairs are looked at one by one: the same pair twice is two records.
  const Reply twice = inspect("upload", Json::array({pairs[2], pairs[2]}));
  ASSERT_TRUE(twice.success);
  EXPECT_EQ(twice.value.size(), 2u);
  // Nothing was queued or announced.
  EXPECT_TRUE(harness_.state().transfers.list_newest_first().empty());
}

TEST_F(TransferConflictsTest, DownloadsAreReportedWhenTheLocalTargetExistsOrItsPartialFileHoldsData) {
  put_remote("src.bin", std::string(700, 'r'));
  set_mtime(remote_dir() / "src.bin", 1'650'000'000);
  fs::create_directories(remote_dir() / "remote_dir");
  own_remote();
  write_text(local("present.bin"), std::string(55, 'l'));
  set_mtime(local("present.bin"), 1'500'000'000);
  write_text(local("half.bin.qvx.part"), std::string(100, 'h'));
  write_text(local("old.bin"), "o");
  // One day before the epoch, a negative time. The record expected for old.bin has a null target
  // time but still its size of 1.
  set_mtime(local("old.bin"), -86400);  // before 1970
  fs::create_directories(local_dir() / "local_dir");

  const std::string src = remote("src.bin");
  // The source fields are the same for each record because src.bin is the only source reported.
  // The file name is taken from the local path, so half.bin is expected here and not src.bin.
  auto record = [&](const std::string& local_path, std::uint64_t target_size, const Json& target_time,
                    std::uint64_t part) {
    return Json{{"local_path", local_path}, {"remote_path", src},
                {"file_name", fs::path(local_path).filename().string()}, {"source_size", 700},
                {"target_size", target_size}, {"source_modified_at", 1'650'000'000},
                {"target_modified_at", target_time}, {"part_bytes", part}};
  };
  // Five pairs, three records: absent.bin has neither target nor partial file, and the last pair
  // shows that a remote directory as source is left out without failing the call.
  const Json pairs = Json::array({Json::array({local("absent.bin"), src}),
                                  Json::array({local("half.bin"), src}),
                                  Json::array({local("present.bin"), src}),
                                  Json::array({local("old.bin"), src}),
                                  Json::array({local("x.bin"), remote("remote_dir")})});
  const Reply answer = inspect("download", pairs);
  ASSERT_TRUE(answer.success) << error_text(answer);
  ASSERT_EQ(answer.value.size(), 3u) << answer.value.dump();
  EXPECT_EQ(answer.value[0], record(local("half.bin"), 0, nullptr, 100));
  EXPECT_EQ(answer.value[1], record(local("present.bin"), 55, 1'500'000'000, 0));
  EXPECT_EQ(answer.value[2], record(local("old.bin"), 1, nullptr, 0));

  // A local directory as the target exists.
  const Reply onto_dir = inspect("download", Json::array({Json::array({(local_dir() / "local_dir").string(), src})}));
  ASSERT_TRUE(onto_dir.success);
  ASSERT_EQ(onto_dir.value.size(), 1u);
  EXPECT_EQ(onto_dir.value[0]["file_name"], "local_dir");
  // The first text is the local path whatever the direction: swapped, the
  // call looks at other files (here a remote source that does not exist).
  EXPECT_TRUE(inspect("download", Json::array({Json::array({local("fresh.bin"), src})})).success);
  const std::string swapped = error_text(inspect("download", Json::array({Json::array({src, local("fresh.bin")})})));
  // rfind with position 0 can match only at the start, so this is a prefix test; the server's own
  // wording after the prefix stays free.
  EXPECT_EQ(swapped.rfind("SFTP 错误：", 0), 0u) << swapped;
}

TEST_F(TransferConflictsTest, TheFirstFailureEndsTheCallWithoutAPartialAnswer) {
  write_text(local("src.bin"), "s");
  put_remote("present.bin", "p");
  // This pair alone would give a record. Put ahead of a failing pair, it shows that the call
  // answers with an error even after a conflict was found.
  const Json reported = Json::array({local("src.bin"), remote("present.bin")});
  struct Case {
    std::string direction;
    Json pairs;
    std::string error_prefix;
  };
  // Path refusals are given whole, the other errors by prefix. The last path passes its length of
  // 4 explicitly, as the string would otherwise end at the NUL and become "/a".
  const std::vector<Case> cases{
      {"upload", Json::array({reported, Json::array({local("missing"), remote("x")})}), "本地文件错误："},
      {"upload", Json::array({reported, Json::array({local("src.bin"), "/srv/../etc/x"})}), "远端路径无效"},
      {"download", Json::array({Json::array({local("y"), remote("missing")})}), "SFTP 错误："},
      {"download", Json::array({Json::array({local("y"), std::string("/a\0b", 4)})}), "远端路径无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.dump());
    const std::string error = error_text(inspect(c.direction, c.pairs));
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
  }
  // Malformed pairs are the dispatcher's to refuse.
  for (const Json& bad : {Json::array({Json::array({"only one"})}), Json::array({"flat"}),
                          Json::array({Json::array({1, 2})})}) {
    // The three shapes are a pair with one element, a text in place of a pair, and a pair of
    // numbers.
    const Reply refused = inspect("upload", bad);
    EXPECT_FALSE(refused.success) << bad.dump();
    EXPECT_NE(error_text(refused).find("pairs"), std::string::npos) << error_text(refused);
  }
  // No pairs: an empty answer, but only from an open session.
  const Reply none = inspect("upload", Json::array());
  ASSERT_TRUE(none.success);
  EXPECT_EQ(none.value, Json::array());
  // Comes last because inspect reads session_ on each call. Even with no pairs to look at, the
  // session is checked.
  session_ = "no-such-session";
  EXPECT_EQ(error_text(inspect("upload", Json::array())), "会话不存在或已关闭");
}

}  // namespace
}  // namespace velkanter::ssh_testing
