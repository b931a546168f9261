// The transfer record's page form, its shown name, the speed and time-left
// arithmetic and the 120 ms publication rule.

#include <gtest/gtest.h>

#include "transfers/transfer_item.hpp"
#include "transfers/transfer_worker.hpp"

namespace velkanter::transfers {
namespace {

using namespace std::chrono_literals;

// Checks a transfer's JSON form and the small rules around it: which path gives the shown name,
// how speed and time left follow from byte counts and elapsed time, when progress is due, and how
// a numbered copy is named. The tests share no state and use fixed inputs. Even the publishing
// rule adds to one clock reading, so nothing here waits.
TEST(TransferItemTest, ANewItemHasItsFifteenKeysInOrderWithNullsForTheAbsent) {
  TransferItem item;
  item.id = "id";
  item.session_id = "s";
  item.direction = TransferDirection::Download;
  item.local_path = "/l";
  item.remote_path = "/r";
  item.file_name = "l";
  const json::Json out = transfer_item_to_json(item);
  std::vector<std::string> keys;
  // The keys come in the object's stored order, so comparing the lists checks the order too.
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "direction", "local_path", "remote_path",
                                            "file_name", "total_bytes", "transferred_bytes", "speed_bps",
                                            "eta_seconds", "status", "error", "checksum_verified",
                                            "checksum_detail", "conflict_policy"}));
  EXPECT_EQ(out["direction"], "download");
  EXPECT_EQ(out["status"], "queued");
  EXPECT_EQ(out["conflict_policy"], "ask");
  for (const char* key : {"eta_seconds", "error", "checksum_verified", "checksum_detail"}) {
    EXPECT_TRUE(out[key].is_null()) << key;
  }
}

TEST(TransferItemTest, TheShownNameComesFromTheLocalPathElseTheRemoteOne) {
  struct Case {
    std::string local, remote, name;
  };
  // A drive root or a path ending in .. gives no name, and the remote path is used. There a
  // closing slash gives an empty name: /srv/app/ does not become app.
  for (const Case& c : std::vector<Case>{{"D:\\data\\report.pdf", "/x/y", "report.pdf"},
                                         {"/home/u/a.txt/./", "/x/y", "a.txt"},
                                         {"D:\\", "/srv/app/log.txt", "log.txt"},
                                         {"D:\\", "/srv/app/", ""},
                                         {"", "plain", "plain"},
                                         {"/a/..", "/srv/b", "b"}}) {
    EXPECT_EQ(transfer_file_name(c.local, c.remote), c.name) << c.local << " " << c.remote;
  }
}

TEST(TransferItemTest, SpeedAndTimeLeft) {
  // Under 50 ms counts as 50 ms.
  Progress p = compute_progress(1'000'000, 2'000'000, 0, 10ms);
  // 1,000,000 bytes in 50 ms make 20,000,000 a second; the other million needs 0.05 s, cut to 0.
  EXPECT_EQ(p.speed_bps, 20'000'000u);
  EXPECT_EQ(p.eta_seconds, 0u);
  // Less than a byte a second is no speed and no estimate.
  p = compute_progress(9, 100, 0, 10s);
  EXPECT_EQ(p.speed_bps, 0u);
  EXPECT_FALSE(p.eta_seconds);
  // Below the run's start offset nothing was gained.
  p = compute_progress(10, 100, 50, 1s);
  EXPECT_EQ(p.speed_bps, 0u);
  EXPECT_FALSE(p.eta_seconds);
  // Past the total there is nothing left.
  p = compute_progress(200, 100, 0, 1s);
  EXPECT_EQ(p.eta_seconds, 0u);
  p = compute_progress(1000, 11000, 0, 2s);
  // 1000 bytes in 2 s make 500 a second, and the 10,000 left take 20 s.
  EXPECT_EQ(p.speed_bps, 500u);
  EXPECT_EQ(p.eta_seconds, 20u);
  // A clock that went back counts as no time.
  p = compute_progress(100, 1000, 0, -5s);
  // No time is raised to 50 ms: 100 / 0.05 = 2000.
  EXPECT_EQ(p.speed_bps, 2000u);
}

TEST(TransferItemTest, ProgressIsPublishedOnlyAfter120WholeMilliseconds) {
  const auto start = TransferClock::now();
  // 119.9 ms is 119 whole milliseconds; rounding would publish early.
  EXPECT_FALSE(progress_due(start, start + 119900us));
  EXPECT_TRUE(progress_due(start, start + 120ms));
  EXPECT_TRUE(progress_due(start, start + 1s));
}

TEST(TransferItemTest, NumberedNamesKeepTheExtension) {
  // Only the last extension stays behind the number, and a leading dot starts no extension.
  EXPECT_EQ(numbered_name("report.tar.gz", 1), "report.tar (1).gz");
  EXPECT_EQ(numbered_name(".bashrc", 1), ".bashrc (1)");
  EXPECT_EQ(numbered_name("notes.", 1), "notes (1).");
  EXPECT_EQ(numbered_name("README", 2), "README (2)");
}

}  // namespace
}  // namespace velkanter::transfers
