// The transfer queue against servers unlike the fixture's usual one: one
// without the posix-rename extension, one whose users have no digest tool
// on their PATH, one whose digest tool waits for the test, and one that
// dies in the middle of a transfer and comes back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <sstream>

#include "sessions/sftp_session.hpp"
#include "ssh/transfers/transfer_fixture.hpp"
#include "transfers/transfer_checksum.hpp"

namespace velkanter::ssh_testing {
namespace {

using transfers::TransferItem;
using transfers::TransferStatus;

class TransferServersTest : public TransferFixture {
 protected:
  // Moves the test onto a session of `server`.
  void use(const Sshd& server) {
    session_ = harness_.connect_with_password(server);
    ASSERT_FALSE(session_.empty());
  }
  std::shared_ptr<sftp::SftpClient> client() {
    auto client = run_on(harness_.state().runtime, sessions::sftp_for_session(harness_.state().sessions, session_));
    EXPECT_TRUE(client);
    return client ? *client : nullptr;
  }
};

TEST_F(TransferServersTest, WithoutPosixRenameAnUploadStillReplacesItsTarget) {
  // The relay leaves the extension out of the version reply, and the
  // server behind it refuses it should it be asked all the same.
  Sshd plain("", std::string(VELKANTER_SCRIPTED_SFTP) + " relay no-posix-rename");
  use(plain);
  auto sftp = client();
  ASSERT_TRUE(sftp);
  ASSERT_FALSE(sftp->announces("posix-rename@openssh.com"));
  const std::string fresh = patterned(2 * kChunk + 11);
  write_text(local("up.bin"), fresh);
  for (const std::string policy : {"overwrite", "resume"}) {
    for (const bool present : {true, false}) {
      SCOPED_TRACE(policy + (present ? " present" : " absent"));
      fs::remove(remote_dir() / "up.bin");
      if (present) put_remote("up.bin", "old bytes");
      const TransferItem done = run("upload", local("up.bin"), remote("up.bin"), policy);
      EXPECT_EQ(done.status, TransferStatus::Completed) << done.error.value_or("");
      EXPECT_TRUE(read_text(remote_dir() / "up.bin") == fresh);
      EXPECT_FALSE(fs::exists(remote_dir() / "up.bin.qvx.part"));
    }
  }
}

TEST_F(TransferServersTest, WithoutADigestToolTheTransferCompletesWithItsVerdictOpen) {
  Sshd bare("SetEnv PATH=/nonexistent\n");
  use(bare);
  const std::string source = patterned(kChunk + 1);
  write_text(local("a.bin"), source);
  const TransferItem up = run("upload", local("a.bin"), remote("a.bin"), "overwrite");
  const TransferItem down = run("download", local("a.back"), remote("a.bin"), "overwrite");
  for (const TransferItem& done : {up, down}) {
    EXPECT_EQ(done.status, TransferStatus::Completed) << done.error.value_or("");
    EXPECT_FALSE(done.checksum_verified.has_value());
    EXPECT_NE(done.checksum_detail.value_or("").find("（远端无校验工具）"), std::string::npos)
        << done.checksum_detail.value_or("<none>");
  }
  EXPECT_TRUE(read_text(local("a.back")) == source);
}

TEST_F(TransferServersTest, FilesThatWaitForTheServersDigestAreVerifiedTogetherEachWithItsOwnVerdict) {
  // The server's sha256sum writes down how many files each run digests and
  // holds its runs until the test lets them go, so that every other transfer
  // ends its data while the first verification waits.
  ScratchDir tools("digest-tools");
  const fs::path runs = tools.path() / "runs";
  const fs::path go = tools.path() / "go";
  write_text(runs, "");
  ::chmod(runs.c_str(), 0666);
  const fs::path wrapper = tools.path() / "sha256sum";
  write_text(wrapper, "#!/bin/sh\necho $(($# - 1)) >> " + runs.string() + "\nwhile [ ! -e " + go.string() +
                          " ]; do sleep 0.05; done\nexec /usr/bin/sha256sum \"$@\"\n");
  ::chmod(wrapper.c_str(), 0755);
  Sshd held("SetEnv PATH=" + tools.path().string() + ":/usr/bin:/bin\n");
  use(held);

  constexpr std::size_t kFiles = 40;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    write_text(local(name), patterned(4096 + i, static_cast<char>(i)));
    Reply reply = enqueue("upload", local(name), remote(name), "overwrite");
    ASSERT_TRUE(reply.success) << error_text(reply);
    ids.push_back(reply.value["id"].get<std::string>());
  }
  const auto run_sizes = [&] {
    std::vector<std::size_t> sizes;
    std::istringstream lines(read_text(runs));
    for (std::size_t size = 0; lines >> size;) sizes.push_back(size);
    return sizes;
  };
  const auto line = harness_.state().transfers.digests_for(session_);
  ASSERT_TRUE(eventually([&] {
    const auto sizes = run_sizes();
    return sizes.size() == 1 && sizes[0] + line->waiting() == kFiles;
  })) << read_text(runs) << " and " << line->waiting() << " waiting";
  write_text(go, "");
  for (const std::string& id : ids) {
    const TransferItem done = settled(id);
    EXPECT_EQ(done.status, TransferStatus::Completed) << done.error.value_or("");
    EXPECT_EQ(done.checksum_verified, true) << done.file_name << ": " << done.checksum_detail.value_or("<none>");
  }
  const auto sizes = run_sizes();
  ASSERT_EQ(sizes.size(), 2u) << read_text(runs);
  EXPECT_EQ(sizes[0] + sizes[1], kFiles);
}

TEST_F(TransferServersTest, AServerKilledMidTransferLeavesAPartialFileThatResumesOnceItIsBack) {
  Sshd fragile;
  const std::string source = patterned(8 * kChunk + 77);
  put_up_and_down(source);
  for (const auto& [direction, up, target, partial] : both_ways()) {
    SCOPED_TRACE(direction);
    use(fragile);
    std::atomic<bool> killed{false};
    harness_.state().transfers.set_chunk_hook([&](transfers::TransferTask&, std::uint64_t done) {
      if (done == 3 && !killed.exchange(true)) fragile.stop();
    });
    const TransferItem failed = run_up_or_down(up, "overwrite");
    harness_.state().transfers.set_chunk_hook({});
    ASSERT_TRUE(killed.load());
    EXPECT_EQ(failed.status, TransferStatus::Failed);
    EXPECT_FALSE(failed.error.value_or("").empty());
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_LT(fs::file_size(partial), source.size());

    // Back again: a session of its own continues the partial file.
    fragile.start();
    use(fragile);
    const TransferItem resumed = run_up_or_down(up, "resume");
    EXPECT_EQ(resumed.status, TransferStatus::Completed) << resumed.error.value_or("");
    EXPECT_EQ(resumed.checksum_verified, true) << resumed.checksum_detail.value_or("<none>");
    EXPECT_TRUE(read_text(target) == source);
    EXPECT_FALSE(fs::exists(partial));
  }
}

}  // namespace
}  // namespace velkanter::ssh_testing
