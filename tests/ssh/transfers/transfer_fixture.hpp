#pragma once
// The transfer queue against a real OpenSSH server: a session on the
// fixture's server, a remote and a local directory of the test's own, and
// the queue driven through the dispatcher as the page drives it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/session_test_support.hpp"
#include "transfers/transfer_manager.hpp"

namespace velkanter::ssh_testing {

constexpr std::uint64_t kChunk = 65536;

inline std::string error_text(const Reply& reply) { return reply.success ? "<success>" : reply.value.get<std::string>(); }

// Bytes that differ at every position of a chunk, so that a piece written at
// the wrong offset shows.
inline std::string patterned(std::size_t size, char salt = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 977 + salt) & 0xFF);
  return out;
}

class TransferFixture : public SshdPerSuite {
 protected:
  void SetUp() override {
    VELKANTER_REQUIRE_TEST_USER();
    fs::create_directories(remote_dir());
    fs::create_directories(local_dir());
    own_remote();
    session_ = harness_.connect_with_password(*server_);
    ASSERT_FALSE(session_.empty());
  }
  void TearDown() override { harness_.state().transfers.set_chunk_hook({}); }

  fs::path remote_dir() const { return work_.path() / "remote"; }
  fs::path local_dir() const { return work_.path() / "local"; }
  std::string remote(const std::string& name) const { return (remote_dir() / name).string(); }
  std::string local(const std::string& name) const { return (local_dir() / name).string(); }
  void own_remote() { run_shell("chown -R " + test_user()->name + " " + shell_quote(remote_dir().string())); }
  void put_remote(const std::string& name, const std::string& content) {
    write_text(remote_dir() / name, content);
    own_remote();
  }

  Reply enqueue(const std::string& direction, const std::string& local_path, const std::string& remote_path,
                const std::string& policy) {
    return harness_.call("enqueue_transfer", {{"sessionId", session_},
                                              {"direction", direction},
                                              {"localPath", local_path},
                                              {"remotePath", remote_path},
                                              {"conflictPolicy", policy}});
  }

  transfers::TransferItem item(const std::string& id) {
    return (*harness_.state().transfers.find_transfer(id))->snapshot();
  }

  // Waits until the run has ended (running and queued are not ends).
  transfers::TransferItem settled(const std::string& id) {
    EXPECT_TRUE(eventually([&] {
      const transfers::TransferStatus status = item(id).status;
      return status != transfers::TransferStatus::Queued && status != transfers::TransferStatus::Running;
    })) << "transfer " << id << " did not end";
    // The final event follows the status by a moment.
    eventually([&] { return events_of(id).size() >= 2 && events_of(id).back()["status"] != "running"; });
    return item(id);
  }

  // Runs one transfer to its end.
  transfers::TransferItem run(const std::string& direction, const std::string& local_path,
                              const std::string& remote_path, const std::string& policy) {
    Reply reply = enqueue(direction, local_path, remote_path, policy);
    EXPECT_TRUE(reply.success) << error_text(reply);
    if (!reply.success) return {};
    return settled(reply.value["id"].get<std::string>());
  }

  // The file each direction's table of cases copies: "up.bin" up, "down.bin"
  // down, each to the same name at the other end.
  void put_up_and_down(const std::string& source) {
    write_text(local("up.bin"), source);
    put_remote("down.bin", source);
  }
  transfers::TransferItem run_up_or_down(bool up, const std::string& policy) {
    return up ? run("upload", local("up.bin"), remote("up.bin"), policy)
              : run("download", local("down.bin"), remote("down.bin"), policy);
  }
  // The two ways of that file, each with the target it writes and the
  // target's partial file.
  struct Way {
    std::string direction;
    bool up;
    fs::path target;
    fs::path partial;
  };
  std::vector<Way> both_ways() const {
    std::vector<Way> ways;
    for (const bool up : {true, false}) {
      const fs::path target = up ? remote_dir() / "up.bin" : local_dir() / "down.bin";
      ways.push_back({up ? "upload" : "download", up, target, target.string() + ".qvx.part"});
    }
    return ways;
  }

  std::vector<Json> events_of(const std::string& id) {
    std::vector<Json> mine;
    for (const EmittedEvent& event : harness_.handle().events()) {
      if (event.name == "transfer-event" && event.payload["id"] == id) mine.push_back(event.payload);
    }
    return mine;
  }

  // Pauses or cancels every run when it has copied `chunks` chunks.
  void stop_runs_after(std::uint64_t chunks, bool cancel) {
    harness_.state().transfers.set_chunk_hook([chunks, cancel](transfers::TransferTask& task, std::uint64_t done) {
      if (done != chunks) return;
      (cancel ? task.cancelled : task.paused).store(true);
    });
  }

  ScratchDir work_{"transfers"};
  SessionHarness harness_;
  std::string session_;
};

}  // namespace velkanter::ssh_testing
