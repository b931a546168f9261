// The transfer queue against a real OpenSSH server: both bodies under every
// conflict policy, partial files continued or started over, pause, resume and
// cancel at exact chunk boundaries (through the queue's chunk hook, never
// sleeps), free names and one partial file per target.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <map>
#include <stdexcept>

#include "sessions/ssh_session.hpp"
#include "ssh/transfers/transfer_fixture.hpp"

namespace velkanter::ssh_testing {
namespace {

using transfers::TransferGate;
using transfers::TransferItem;
using transfers::TransferStatus;
using transfers::TransferTask;
using transfers::kMaxBodiesPerSession;
using transfers::transfer_status_text;

using TransferTest = TransferFixture;

// One row of the conflict table that the upload and the download test share. A row fixes the
// policy and whether the target exists beforehand; the other fields are what the finished transfer
// and the files must then show.
struct PolicyCase {
  std::string policy;
  bool target_present;
  TransferStatus status;
  // Compared with `done.error.value_or("")`, so an empty string stands for a transfer that carries
  // no error.
  std::string error;
  // What the target holds afterwards: "old" or "new".
  std::string target_holds;
  // The name the new bytes land under when not the target's.
  std::string renamed_to;
};

// Builds the table once per `ask_text`, the one text that differs between the directions, and
// hands out a reference to it. The reference stays valid when the other direction adds its own
// table, since a `std::map` does not move its elements on insertion.
const std::vector<PolicyCase>& policy_cases(const std::string& ask_text) {
  static std::map<std::string, std::vector<PolicyCase>> cases;
  // The subscript inserts an empty list for a text not seen before, so the emptiness check below
  // is true just on the first call with that text.
  auto& list = cases[ask_text];
  if (list.empty()) {
    list = {
        {"ask", true, TransferStatus::Failed, ask_text, "old", ""},
        {"skip", true, TransferStatus::Completed, "", "old", ""},
        {"overwrite", true, TransferStatus::Completed, "", "new", ""},
        {"rename", true, TransferStatus::Completed, "", "old", "data (1).bin"},
        {"resume", true, TransferStatus::Completed, "", "new", ""},
    };
    // With no target there is no conflict, so the five policies must all end alike, with the new
    // bytes under the asked name. Together with the five rows above, a direction runs ten cases.
    for (const std::string policy : {"ask", "skip", "overwrite", "rename", "resume"}) {
      list.push_back({policy, false, TransferStatus::Completed, "", "new", ""});
    }
  }
  return list;
}

// Runs the ten rows over one source file, clearing the remote side between them, and checks both
// the row the queue reports and the files left on the server.
TEST_F(TransferTest, UploadsFollowEveryConflictPolicyWithTheTargetPresentOrAbsent) {
  // 3 * 65536 + 17 = 196625 bytes: three full chunks and a short last one, so the copy has to
  // handle a tail that does not fill a chunk.
  const std::string fresh = patterned(3 * kChunk + 17);
  write_text(local("data.bin"), fresh);
  for (const PolicyCase& c : policy_cases("远端目标已存在，未执行覆盖")) {
    SCOPED_TRACE(c.policy + (c.target_present ? " present" : " absent"));
    // Files of the previous row must go: a leftover `data.bin` would turn an "absent" row into a
    // "present" one, and a leftover `data (1).bin` would push the rename on to `data (2).bin`.
    fs::remove_all(remote_dir());
    fs::create_directories(remote_dir());
    if (c.target_present) put_remote("data.bin", "old bytes");
    // The directory was just made anew by the test process, and `put_remote` hands it over just in
    // the "present" rows. Without this call the "absent" rows would upload into a directory the
    // session's user does not own.
    own_remote();
    const TransferItem done = run("upload", local("data.bin"), remote("data.bin"), c.policy);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.error.value_or(""), c.error);
    // Holds in the rows that copy nothing too: a refused "ask" and a "skip" still report the
    // source's full size as their total.
    EXPECT_EQ(done.total_bytes, fresh.size());
    EXPECT_EQ(read_text(remote_dir() / "data.bin"), c.target_holds == "old" ? "old bytes" : fresh);
    // In the rename row the asked name keeps the old bytes, while the new ones land beside it and
    // the row's remote path moves on to the name really written.
    if (!c.renamed_to.empty()) {
      EXPECT_EQ(read_text(remote_dir() / c.renamed_to), fresh);
      EXPECT_EQ(done.remote_path, remote(c.renamed_to));
    }
    EXPECT_FALSE(fs::exists(remote_dir() / "data.bin.qvx.part"));
    // An ended transfer shows no speed and no remaining time, whether it completed, was skipped or
    // failed.
    EXPECT_EQ(done.speed_bps, 0u);
    EXPECT_FALSE(done.eta_seconds.has_value());
  }
}

// The same ten rows the other way round. The remote source is written once and stays; the local
// side is what gets cleared between rows.
TEST_F(TransferTest, DownloadsFollowEveryConflictPolicyWithTheTargetPresentOrAbsent) {
  const std::string fresh = patterned(2 * kChunk + 5);
  put_remote("data.bin", fresh);
  for (const PolicyCase& c : policy_cases("本地目标已存在，未执行覆盖")) {
    SCOPED_TRACE(c.policy + (c.target_present ? " present" : " absent"));
    // This takes away `local` itself as well, so in the "absent" rows the run has two directory
    // levels to make: `local` and `deeper`.
    fs::remove_all(local_dir());
    // The target's missing directories are made.
    const fs::path into = local_dir() / "deeper";
    // Just these rows make the directories beforehand, since the old target needs somewhere to
    // lie.
    if (c.target_present) {
      fs::create_directories(into);
      write_text(into / "data.bin", "old bytes");
    }
    const TransferItem done = run("download", (into / "data.bin").string(), remote("data.bin"), c.policy);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.error.value_or(""), c.error);
    EXPECT_EQ(read_text(into / "data.bin"), c.target_holds == "old" ? "old bytes" : fresh);
    if (!c.renamed_to.empty()) {
      EXPECT_EQ(read_text(into / c.renamed_to), fresh);
      EXPECT_EQ(done.local_path, (into / c.renamed_to).string());
      // A rename changes where the download lands, not what the row is called: `local_path` ends
      // in `data (1).bin` while `file_name` stays `data.bin`.
      EXPECT_EQ(done.file_name, "data.bin");
    }
    EXPECT_FALSE(fs::exists(into / "data.bin.qvx.part"));
  }
}

// Numbers go in front of the last extension and count up from 1 past names already taken. The
// upload looks for free names on the server, the download among the local files.
TEST_F(TransferTest, RenameTakesTheFirstFreeNumberInBothDirections) {
  write_text(local("report.tar.gz"), "new");
  // With the plain name and number 1 both taken, the upload must settle on 2. Only `.gz` counts as
  // the extension, so the number follows `report.tar`.
  put_remote("report.tar.gz", "a");
  put_remote("report.tar (1).gz", "b");
  const TransferItem up = run("upload", local("report.tar.gz"), remote("report.tar.gz"), "rename");
  EXPECT_EQ(up.status, TransferStatus::Completed);
  EXPECT_EQ(up.remote_path, remote("report.tar (2).gz"));
  EXPECT_EQ(read_text(remote_dir() / "report.tar (2).gz"), "new");

  // The leading dot of `.env` does not start an extension, so the number goes at the very end:
  // `.env (1)` is taken and `.env (2)` is the first free name.
  write_text(local(".env"), "x");
  write_text(local(".env (1)"), "y");
  put_remote(".env", "remote env");
  const TransferItem down = run("download", local(".env"), remote(".env"), "rename");
  EXPECT_EQ(down.local_path, local(".env (2)"));
  EXPECT_EQ(read_text(local(".env (2)")), "remote env");
  EXPECT_EQ(read_text(local(".env")), "x");
}

TEST_F(TransferTest, ResumeContinuesAShorterPartialFileAndRestartsAFullSizeOne) {
  const std::string source = patterned(3 * kChunk + 100);
  put_up_and_down(source);
  // The source is patterned and these bytes are all `X`, so the finished file shows where the copy
  // began: 4096 bytes of `X`, then the source from offset 4096 on.
  const std::string foreign(4096, 'X');

  // A shorter partial file is continued from its length: its own bytes stay.
  put_remote("up.bin.qvx.part", foreign);
  TransferItem up = run("upload", local("up.bin"), remote("up.bin"), "resume");
  // The finished file differs from the source in its first 4096 bytes, yet the status is
  // Completed: how a transfer ends does not depend on its content matching.
  EXPECT_EQ(up.status, TransferStatus::Completed);
  EXPECT_EQ(read_text(remote_dir() / "up.bin"), foreign + source.substr(4096));
  write_text(local("down.bin.qvx.part"), foreign);
  TransferItem down = run("download", local("down.bin"), remote("down.bin"), "resume");
  EXPECT_EQ(down.status, TransferStatus::Completed);
  EXPECT_EQ(read_text(local("down.bin")), foreign + source.substr(4096));
  // The 4096 bytes found in the partial file count as transferred, so the figure reaches the full
  // 3 * 65536 + 100 = 196708.
  EXPECT_EQ(down.transferred_bytes, source.size());

  // One as long as the source starts again at byte 0.
  const std::string full(source.size(), 'Y');
  fs::remove(remote_dir() / "up.bin");
  put_remote("up.bin.qvx.part", full);
  up = run("upload", local("up.bin"), remote("up.bin"), "resume");
  EXPECT_EQ(read_text(remote_dir() / "up.bin"), source);
  fs::remove(local("down.bin"));
  // Six bytes longer than the source. Equality below then proves two things: the copy began at 0,
  // and the surplus tail was cut off rather than left behind the new bytes.
  write_text(local("down.bin.qvx.part"), full + "longer");
  down = run("download", local("down.bin"), remote("down.bin"), "resume");
  EXPECT_EQ(read_text(local("down.bin")), source);
}

// In a folder that others may write to, the partial file's name may hold a
// link planted by someone else: nothing is written through it, whether it
// points at a file of the user's or at a name that does not exist yet.
TEST_F(TransferTest, ADownloadNeverWritesThroughALinkAtItsPartialFile) {
  const std::string source = patterned(2 * kChunk + 7);
  put_remote("down.bin", source);
  // Stands for a file of the user's that a link could lead to; its content is written afresh for
  // every combination, so a change in one cannot hide in the next.
  const fs::path victim = local_dir() / "victim.txt";
  const fs::path nowhere = local_dir() / "not-there";
  for (const std::string policy : {"overwrite", "resume"}) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(policy + (dangling ? " dangling link" : " link to a file"));
      write_text(victim, "precious");
      // Removes the link itself, not the file it points at. The refusal leaves the link in place,
      // and `create_symlink` would throw on a name that exists, so the one from the previous round
      // has to go first.
      fs::remove(local("down.bin.qvx.part"));
      fs::create_symlink(dangling ? nowhere : victim, local("down.bin.qvx.part"));
      const TransferItem done = run("download", local("down.bin"), remote("down.bin"), policy);
      EXPECT_EQ(done.status, TransferStatus::Failed);
      EXPECT_EQ(done.error.value_or(""),
                "本地文件错误：未完成分片 " + local("down.bin.qvx.part") + " 是符号链接，已拒绝写入");
      EXPECT_TRUE(read_text(victim) == "precious") << "the linked file was written";
      // `symlink_status` does not follow links, so this finds any entry made under the missing
      // name, not just a regular file.
      EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
      EXPECT_TRUE(fs::is_symlink(local("down.bin.qvx.part")));
      EXPECT_FALSE(fs::exists(local("down.bin")));
    }
  }
}

// Stops a run after two chunks, looks at what lies on disk, then resumes the same row through the
// dispatcher and expects the full file, once per direction.
TEST_F(TransferTest, PauseKeepsThePartialFileAtAChunkBoundaryAndResumeFinishesIt) {
  const std::string source = patterned(6 * kChunk + 3);
  put_up_and_down(source);
  for (const auto& [direction, up, target, partial] : both_ways()) {
    SCOPED_TRACE(direction);
    // The hook sets the pause flag when the count is 2, which leaves exactly 2 * 65536 = 131072
    // bytes in the partial file out of 393219.
    stop_runs_after(2, false);
    const TransferItem paused = run_up_or_down(up, "ask");
    ASSERT_EQ(paused.status, TransferStatus::Paused);
    EXPECT_FALSE(paused.error.has_value());
    EXPECT_EQ(fs::file_size(partial), 2 * kChunk);
    EXPECT_FALSE(fs::exists(target));

    // The hook acts on every run, so it is taken off before the resume; left in place, it would
    // pause again any run whose count comes to 2.
    harness_.state().transfers.set_chunk_hook({});
    Reply resumed = harness_.call("resume_transfer", {{"id", paused.id}});
    ASSERT_TRUE(resumed.success) << error_text(resumed);
    const TransferItem done = settled(paused.id);
    EXPECT_EQ(done.status, TransferStatus::Completed);
    // The row was queued with "ask". Resuming switches its policy, so the second run picks up the
    // partial file instead of deciding about the target again.
    EXPECT_EQ(done.conflict_policy, transfers::ConflictPolicy::Resume);
    EXPECT_EQ(read_text(target), source);
    EXPECT_FALSE(fs::exists(partial));
  }
}

TEST_F(TransferTest, APauseTakenBackWhileTheRunWaitsForItsTurnLetsItRunOnceItsTurnComes) {
  const std::string source = patterned(3 * kChunk + 5);
  put_up_and_down(source);
  // Every place of the session's line is taken, so the runs below wait as queued.
  auto gate = harness_.state().transfers.gate_for(session_);
  // A permit holds its place for as long as it lives, so this vector is what keeps the line full
  // until it is cleared.
  std::vector<TransferGate::Permit> places;
  // The number of tickets equals the limit, so they are all admitted at once and `run_on` does not
  // wait here. One more would block until a permit is given back.
  for (unsigned i = 0; i < kMaxBodiesPerSession; ++i) {
    TransferGate::Ticket ticket = gate->reserve(harness_.state().runtime.executor());
    places.push_back(run_on(harness_.state().runtime, ticket.admit(kMaxBodiesPerSession)));
  }
  struct Case {
    std::string direction, local_path, remote_path;
    bool resumed;
    TransferStatus ends;
  };
  // The third case is the counterpart: its pause is not taken back, so it must end paused. That
  // shows the first two complete because of the resume and not because a pause in the queue is
  // ignored.
  const std::vector<Case> cases{
      {"upload", local("up.bin"), remote("up.bin"), true, TransferStatus::Completed},
      {"download", local("down.bin"), remote("down.bin"), true, TransferStatus::Completed},
      {"upload", local("up.bin"), remote("kept-paused.bin"), false, TransferStatus::Paused},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    Reply made = enqueue(c.direction, c.local_path, c.remote_path, "ask");
    ASSERT_TRUE(made.success) << error_text(made);
    const std::string id = made.value["id"].get<std::string>();
    ids.push_back(id);
    // A pause does not move a waiting row to another status right away: the reply still says
    // queued, and the flag takes effect once the run gets its turn.
    EXPECT_EQ(harness_.call("pause_transfer", {{"id", id}}).value["status"], "queued");
    if (!c.resumed) continue;
    Reply resumed = harness_.call("resume_transfer", {{"id", id}});
    ASSERT_TRUE(resumed.success) << error_text(resumed);
    EXPECT_EQ(resumed.value["status"], "queued");
  }
  // Gives all places back at once. The waiting runs go on from here, so none of them can be
  // settled before this line.
  places.clear();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].remote_path + " " + cases[i].direction);
    const TransferItem done = settled(ids[i]);
    // Compared as text so that a mismatch prints the names of the statuses instead of raw enum
    // values.
    EXPECT_EQ(transfer_status_text(done.status), transfer_status_text(cases[i].ends)) << done.error.value_or("");
  }
  EXPECT_TRUE(fs::exists(remote_dir() / "up.bin") && read_text(remote_dir() / "up.bin") == source);
  EXPECT_TRUE(fs::exists(local("down.bin")) && read_text(local("down.bin")) == source);
  EXPECT_FALSE(fs::exists(remote_dir() / "kept-paused.bin"));
}

// Cancels both directions after the first of four chunks, with a target already present, to show
// that the old target stays untouched until the new file is whole.
TEST_F(TransferTest, CancelRemovesThePartialFileAndLeavesTheTarget) {
  const std::string source = patterned(4 * kChunk);
  put_up_and_down(source);
  // Replaces nothing the runs read: the upload's source is the local `up.bin` and the download's
  // is the remote `down.bin`. These two are the targets.
  put_remote("up.bin", "kept");
  write_text(local("down.bin"), "kept");
  stop_runs_after(1, true);
  const TransferItem up = run("upload", local("up.bin"), remote("up.bin"), "overwrite");
  const TransferItem down = run("download", local("down.bin"), remote("down.bin"), "overwrite");
  for (const TransferItem& done : {up, down}) EXPECT_EQ(done.status, TransferStatus::Cancelled);
  EXPECT_EQ(read_text(remote_dir() / "up.bin"), "kept");
  EXPECT_EQ(read_text(local("down.bin")), "kept");
  EXPECT_FALSE(fs::exists(remote_dir() / "up.bin.qvx.part"));
  EXPECT_FALSE(fs::exists(local("down.bin.qvx.part")));
  // Finished transfers stay finished.
  Reply again = harness_.call("resume_transfer", {{"id", up.id}});
  ASSERT_TRUE(again.success);
  // Resuming a cancelled row is not an error; the call succeeds and returns the row unchanged.
  EXPECT_EQ(again.value["status"], "cancelled");
}

// Here cancelling serves as a clean-up: the run is already over, so the status must not change to
// cancelled, but the partial file it left must go.
TEST_F(TransferTest, CancellingAFailedTransferRemovesItsPartialFileAndTheRowStaysFailed) {
  const std::string source = patterned(3 * kChunk);
  put_up_and_down(source);
  for (const auto& [direction, up, target, partial] : both_ways()) {
    SCOPED_TRACE(direction);
    // A folder that takes the target's place during the run makes the final
    // rename fail, with the whole file left in the partial file.
    harness_.state().transfers.set_chunk_hook([target](TransferTask&, std::uint64_t done) {
      // Made after the first chunk, when the run is already under way. The entry inside keeps the
      // folder from being empty, so the partial file cannot take its place by a rename.
      if (done == 1) fs::create_directories(target / "in the way");
    });
    const TransferItem failed = run_up_or_down(up, "overwrite");
    harness_.state().transfers.set_chunk_hook({});
    ASSERT_EQ(transfer_status_text(failed.status), "failed");
    ASSERT_TRUE(fs::exists(partial));

    Reply cancelled = harness_.call("cancel_transfer", {{"id", failed.id}});
    ASSERT_TRUE(cancelled.success) << error_text(cancelled);
    EXPECT_EQ(cancelled.value["status"], "failed");
    // The reply may come before the file is gone, hence the wait instead of a single look.
    EXPECT_TRUE(eventually([&] { return !fs::exists(partial); })) << partial;
    EXPECT_EQ(transfer_status_text(item(failed.id).status), "failed");
    EXPECT_TRUE(fs::exists(target / "in the way"));
  }
}

// An exception thrown inside the hook travels up through the run. It must end as an ordinary
// failure, with a final event, and release what the run held so that the same target can be
// written again.
TEST_F(TransferTest, ARunThatThrowsEndsFailedWithItsTextAndTheNextRunGoesThrough) {
  const std::string source = patterned(3 * kChunk);
  put_up_and_down(source);
  for (const auto& [direction, up, target, partial] : both_ways()) {
    SCOPED_TRACE(direction);
    harness_.state().transfers.set_chunk_hook([](TransferTask&, std::uint64_t done) {
      if (done == 1) throw std::runtime_error("the chunk hook broke");
    });
    const TransferItem failed = run_up_or_down(up, "overwrite");
    harness_.state().transfers.set_chunk_hook({});
    EXPECT_EQ(transfer_status_text(failed.status), "failed");
    // The fixed prefix is followed by the exception's own `what()` text.
    EXPECT_EQ(failed.error.value_or(""), "传输任务异常结束：the chunk hook broke");
    // Must stop the test when there are no events, because `back()` on an empty vector is
    // undefined.
    ASSERT_FALSE(events_of(failed.id).empty());
    EXPECT_EQ(events_of(failed.id).back()["status"], "failed");

    // Its place in line and its claim on the target went with it.
    const TransferItem again = run_up_or_down(up, "overwrite");
    EXPECT_EQ(transfer_status_text(again.status), "completed") << again.error.value_or("");
    EXPECT_EQ(read_text(target), source);
  }
}

TEST_F(TransferTest, ASecondRunOnTheSameTargetIsRefusedWhileTheFirstWritesItsPartialFile) {
  const std::string source = patterned(3 * kChunk);
  write_text(local("a.bin"), source);
  std::atomic<bool> second_done{false};
  std::atomic<bool> first_held{false};
  std::string first_id;
  // The hook captures locals of this test by reference, so the runs that call it have to be
  // settled before the test ends.
  harness_.state().transfers.set_chunk_hook([&](TransferTask&, std::uint64_t done) {
    // The order of the two checks matters: just a run at its first chunk reaches the exchange, and
    // the exchange lets the first one through to wait while later ones return at once.
    if (done != 1 || first_held.exchange(true)) return;
    // The first run waits here, its partial file open, until the second ended.
    eventually([&] { return second_done.load(); }, std::chrono::seconds(30));
  });
  Reply first = enqueue("upload", local("a.bin"), remote("a.bin"), "overwrite");
  ASSERT_TRUE(first.success);
  // The second transfer is queued once the first is known to be inside the hook, so it is certain
  // to find the target claimed.
  ASSERT_TRUE(eventually([&] { return first_held.load(); }));
  const TransferItem second = run("upload", local("a.bin"), remote("a.bin"), "overwrite");
  // Releases the first run; until now it has been held in the hook, for 30 seconds at the longest.
  second_done = true;
  EXPECT_EQ(second.status, TransferStatus::Failed);
  EXPECT_EQ(second.error.value_or(""), "同一目标已有传输在进行");
  const TransferItem done = settled(first.value["id"].get<std::string>());
  EXPECT_EQ(done.status, TransferStatus::Completed);
  EXPECT_EQ(read_text(remote_dir() / "a.bin"), source);
  // The refused one goes once the target is free.
  harness_.state().transfers.set_chunk_hook({});
  ASSERT_TRUE(harness_.call("resume_transfer", {{"id", second.id}}).success);
  // The first run has put `a.bin` in place by now, and the resumed one completes all the same
  // instead of stopping at the existing target.
  EXPECT_EQ(settled(second.id).status, TransferStatus::Completed);
}

// Goes through the sources that must be refused by kind, in both directions, and then looks at the
// session to see that refusals did not cost it its SFTP client.
TEST_F(TransferTest, OnlyRegularFilesAreUploadedOrDownloaded) {
  const fs::path fifo = local_dir() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TransferItem done = run("upload", fifo.string(), remote("pipe"), "ask");
  EXPECT_EQ(done.error.value_or(""), "只能上传普通文件");
  // An upload gives a directory the same text as a FIFO, while a download points to the directory
  // download instead.
  done = run("upload", local_dir().string(), remote("dir"), "ask");
  EXPECT_EQ(done.error.value_or(""), "只能上传普通文件");
  fs::create_directories(remote_dir() / "sub");
  own_remote();
  done = run("download", local("sub"), remote("sub"), "ask");
  EXPECT_EQ(done.error.value_or(""), "目录请使用目录下载");
  // A device would never end (a run that gets that far is cancelled), a
  // FIFO would hold the server's SFTP process in its open.
  stop_runs_after(64, true);
  ASSERT_EQ(::mkfifo(remote("fifo").c_str(), 0666), 0);
  // The link is an ordinary name that leads to a device, so the check has to look at what the link
  // resolves to.
  fs::create_symlink("/dev/zero", remote_dir() / "zero-link");
  for (const std::string& source : {std::string("/dev/zero"), remote("zero-link"), remote("fifo")}) {
    done = run("download", local("special"), source, "overwrite");
    EXPECT_EQ(done.error.value_or(""), "只能下载普通文件") << source;
    // The refusal comes before any local file is opened, so not even an empty partial file
    // remains.
    EXPECT_FALSE(fs::exists(local("special.qvx.part"))) << source;
  }
  done = run("download", local("x"), remote("missing"), "ask");
  EXPECT_EQ(done.status, TransferStatus::Failed);
  // `rfind` with position 0 tests for a prefix. What follows it is left open, and a missing error
  // fails the check too.
  EXPECT_EQ(done.error.value_or("").rfind("SFTP 错误：", 0), 0u) << done.error.value_or("");
  // A refusal by the server leaves the session's client in its slot.
  auto session = harness_.state().sessions.get(session_);
  ASSERT_TRUE(session);
  bool kept = false;
  std::promise<void> looked;
  // The coroutine gets its data as parameters, not captures: parameters live in its frame, while
  // the lambda is a temporary that is gone after this statement. The two references stay valid
  // because the test waits for the promise before it leaves.
  spawn_task(
      harness_.state().runtime.executor(), "查看 SFTP 槽",
      [](std::shared_ptr<sessions::SshSession> s, bool& out, std::promise<void>& done) -> asio::awaitable<void> {
        auto slot = co_await s->sftp.lock();
        out = *slot != nullptr;
        done.set_value();
      }(*session, kept, looked));
  // Besides waiting for the look to finish, this orders the write to `kept` before the read below,
  // as they happen on different threads.
  looked.get_future().wait();
  EXPECT_TRUE(kept);
}

TEST_F(TransferTest, TheQueueListsNewestFirstAndEveryRunEmitsQueuedRunningAndItsEnd) {
  write_text(local("a"), "a");
  std::vector<std::string> ids;
  for (const std::string name : {"one", "two", "three"}) {
    Reply reply = enqueue("upload", local("a"), remote(name), "ask");
    ASSERT_TRUE(reply.success);
    EXPECT_EQ(reply.value["status"], "queued");
    ids.push_back(reply.value["id"].get<std::string>());
  }
  // All three have to end before the list and the events are examined, otherwise the last event
  // could still be a running one.
  for (const std::string& id : ids) settled(id);
  Reply listed = harness_.call("list_transfers", Json::object());
  ASSERT_TRUE(listed.success);
  ASSERT_EQ(listed.value.size(), 3u);
  EXPECT_EQ(listed.value[0]["id"], ids[2]);
  EXPECT_EQ(listed.value[2]["id"], ids[0]);
  const auto events = events_of(ids[0]);
  // Progress may add further running events, so the count is a lower limit, and just the first,
  // the second and the last are pinned down.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["status"], "queued");
  EXPECT_EQ(events[1]["status"], "running");
  EXPECT_EQ(events.back()["status"], "completed");

  EXPECT_EQ(error_text(harness_.call("pause_transfer", {{"id", "nope"}})), "传输任务不存在");
  // The path is refused when the transfer is queued, not when it runs: the call itself returns the
  // error.
  EXPECT_EQ(error_text(enqueue("upload", local("a"), "/srv/../etc", "ask")), "远端路径无效");
  EXPECT_FALSE(harness_.call("enqueue_transfer", {{"sessionId", session_},
                                                  {"direction", "sideways"},
                                                  {"localPath", "a"},
                                                  {"remotePath", "/a"},
                                                  {"conflictPolicy", "ask"}})
                   .success);
  // Queued just before the session is closed, so how it ends depends on timing. The test asks
  // merely that it does end.
  Reply gone = enqueue("upload", local("a"), remote("z"), "ask");
  ASSERT_TRUE(gone.success);
  (void)harness_.call("disconnect", {{"sessionId", session_}});
  Reply orphan = harness_.call("enqueue_transfer", {{"sessionId", session_},
                                                    {"direction", "download"},
                                                    {"localPath", local("q")},
                                                    {"remotePath", "/q"},
                                                    {"conflictPolicy", "ask"}});
  // Queueing for a closed session succeeds; the missing session shows up as the error of the run.
  ASSERT_TRUE(orphan.success);
  settled(gone.value["id"].get<std::string>());
  EXPECT_EQ(settled(orphan.value["id"].get<std::string>()).error.value_or(""), "会话不存在或已关闭");
  // The reply is the list that remains. It is empty because every row has been settled above,
  // failed ones included, and the refused calls left no rows behind.
  Reply cleared = harness_.call("clear_finished_transfers", Json::object());
  ASSERT_TRUE(cleared.success);
  EXPECT_TRUE(cleared.value.empty());
}

TEST_F(TransferTest, FinishedTransfersAreCheckedAgainstTheServersDigest) {
  // No workbench file: the setting is on. Names that the digest tool would
  // escape, or a shell other than a POSIX one would read otherwise, are
  // verified as any other.
  const std::string source = patterned(kChunk + 9);
  // A backslash or a newline makes `sha256sum` print the name in escaped form, while quotes,
  // spaces, `$(id)` and backticks mean something to a shell. Each name goes up and comes back, and
  // both runs must be verified.
  for (const std::string name : {"plain.bin", "it's here.bin", "back\\slash.bin", "ends in\\", "new\nline.bin",
                                 "-rf $(id)`id`.bin"}) {
    SCOPED_TRACE(name);
    write_text(local(name), source);
    const TransferItem up = run("upload", local(name), remote(name), "overwrite");
    // Downloads to a name of its own, so the upload's source is not overwritten and the comparison
    // at the end covers the whole round trip.
    const TransferItem down = run("download", local(name + ".back"), remote(name), "overwrite");
    for (const TransferItem& done : {up, down}) {
      EXPECT_EQ(done.status, TransferStatus::Completed) << done.error.value_or("");
      // The verdict is optional: this fails for a mismatch and equally for a check that never came
      // to a verdict.
      EXPECT_EQ(done.checksum_verified, true) << done.checksum_detail.value_or("<none>");
      EXPECT_EQ(done.checksum_detail.value_or("").rfind("SHA-256 校验通过 (", 0), 0u)
          << done.checksum_detail.value_or("<none>");
    }
    EXPECT_EQ(read_text(local(name + ".back")), source);
  }
}

}  // namespace
}  // namespace velkanter::ssh_testing
