// The line of one session's transfer runs: how many the server's limits let
// run, admission strictly in the order places were taken, and places that
// are given up without blocking the runs behind them. Also the names a
// directory walk accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

#include "core/runtime.hpp"
#include "transfers/transfer_conflicts.hpp"
#include "transfers/transfer_directory.hpp"
#include "transfers/transfer_gate.hpp"

namespace velkanter::transfers {
namespace {

TEST(TransferGateTest, BodiesAllowedFollowTheServersHandleLimitWithOneSpare) {
  struct Case {
    std::optional<std::uint64_t> handles;
    unsigned allowed;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 16}, {0, 16}, {1, 1}, {2, 1}, {5, 4}, {17, 16}, {1u << 20, 16}}) {
    std::optional<sftp::ServerLimits> limits;
    if (c.handles) limits = sftp::ServerLimits{0, 0, 0, *c.handles};
    EXPECT_EQ(bodies_allowed(limits), c.allowed) << c.handles.value_or(999);
  }
}

// Records the order of admissions; each admitted run holds its permit until
// the test lets it go.
class GateRuns {
 public:
  explicit GateRuns(AsyncRuntime& runtime) : runtime_(runtime) {}

  void start(int label, TransferGate::Ticket ticket, unsigned allowed) {
    auto release = std::make_shared<std::promise<void>>();
    releases_.push_back(release);
    spawn_task(
        runtime_.executor(), "排队",
        [](GateRuns& self, int label, TransferGate::Ticket ticket, unsigned allowed,
           std::shared_future<void> go) -> asio::awaitable<void> {
          TransferGate::Permit permit = co_await ticket.admit(allowed);
          self.admitted(label);
          // Waits off the loop so the runtime's threads stay free.
          co_await run_blocking([go] {
            go.wait();
            return 0;
          });
        }(*this, label, std::move(ticket), allowed, release->get_future().share()));
  }
  void let_go(std::size_t index) { releases_.at(index)->set_value(); }

  std::vector<int> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  bool wait_for_count(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      if (order().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void admitted(int label) {
    std::lock_guard lock(mutex_);
    order_.push_back(label);
  }

  AsyncRuntime& runtime_;
  std::mutex mutex_;
  std::vector<int> order_;
  std::vector<std::shared_ptr<std::promise<void>>> releases_;
};

TEST(TransferGateTest, RunsAreAdmittedInTheOrderTheirPlacesWereTakenAndNoMoreThanAllowed) {
  AsyncRuntime runtime(4);
  auto gate = std::make_shared<TransferGate>();
  GateRuns runs(runtime);
  std::vector<TransferGate::Ticket> tickets;
  for (int i = 0; i < 5; ++i) tickets.push_back(gate->reserve(runtime.executor()));
  // The later places ask first: they still wait for the earlier ones.
  for (int i = 4; i >= 0; --i) runs.start(i, std::move(tickets[static_cast<std::size_t>(i)]), 2);
  // The two let in together resume in either order.
  ASSERT_TRUE(runs.wait_for_count(2));
  std::vector<int> first_two = runs.order();
  std::sort(first_two.begin(), first_two.end());
  EXPECT_EQ(first_two, (std::vector<int>{0, 1}));
  EXPECT_EQ(gate->running(), 2u);
  // Each release lets exactly the next one in. Started in reverse, run r
  // holds release 4 - r.
  for (int run = 0; run < 3; ++run) {
    runs.let_go(static_cast<std::size_t>(4 - run));
    ASSERT_TRUE(runs.wait_for_count(static_cast<std::size_t>(run + 3)));
    EXPECT_EQ(runs.order().back(), run + 2);
    EXPECT_LE(gate->running(), 2u);
  }
  runs.let_go(1);
  runs.let_go(0);
  for (int i = 0; i < 500 && gate->running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gate->running(), 0u);
}

TEST(TransferGateTest, APlaceGivenUpLetsTheNextRunGo) {
  AsyncRuntime runtime(2);
  auto gate = std::make_shared<TransferGate>();
  GateRuns runs(runtime);
  auto first = gate->reserve(runtime.executor());
  auto dropped = std::make_unique<TransferGate::Ticket>(gate->reserve(runtime.executor()));
  auto third = gate->reserve(runtime.executor());
  runs.start(1, std::move(first), 1);
  runs.start(3, std::move(third), 1);
  ASSERT_TRUE(runs.wait_for_count(1));
  runs.let_go(0);
  // The second place never asks; while it is held, the third waits. A run
  // is admitted inside the release that makes room, so once the gate is
  // empty the third has not gone.
  for (int i = 0; i < 500 && gate->running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gate->running(), 0u);
  EXPECT_EQ(runs.order(), (std::vector<int>{1}));
  dropped.reset();
  ASSERT_TRUE(runs.wait_for_count(2));
  EXPECT_EQ(runs.order(), (std::vector<int>{1, 3}));
  runs.let_go(1);
}

TEST(TransferDirectoryNamesTest, TheUploadFolderIsTheLastPlainComponent) {
  struct Case {
    std::string local_dir;
    std::optional<std::string> name;
  };
  for (const Case& c : std::vector<Case>{{"/home/u/site", "site"},
                                         {"/home/u/site///", "site"},
                                         {"/home/u/site/./.", "site"},
                                         {"relative/dir", "dir"},
                                         {"/", std::nullopt},
                                         {"", std::nullopt},
                                         {"/home/u/..", std::nullopt},
                                         {"/home/\xff\xfe", std::nullopt}}) {
    EXPECT_EQ(upload_folder_name(c.local_dir), c.name) << c.local_dir;
  }
}

TEST(TransferDirectoryNamesTest, OnlyPlainRemoteNamesBecomeLocalComponents) {
  for (const std::string name : {"a", ".hidden", "with space", "ctl\x01\x1b[31m", "..x", ":x", "1:2"}) {
    EXPECT_TRUE(is_plain_remote_name(name)) << name;
  }
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("../up"), std::string("a\\b"), std::string("D:x"),
                                 std::string("c:"), std::string("nul\0x", 5)}) {
    EXPECT_FALSE(is_plain_remote_name(name)) << name;
  }
}

TEST(TransferConflictTest, TheRecordHasItsEightKeysInOrderWithNullTimes) {
  TransferConflict conflict;
  conflict.local_path = "/l/a";
  conflict.remote_path = "/r/a";
  conflict.file_name = "a";
  conflict.part_bytes = 4096;
  conflict.source_modified_at = -0;
  const json::Json out = transfer_conflict_to_json(conflict);
  EXPECT_EQ(out.dump(), R"({"local_path":"/l/a","remote_path":"/r/a","file_name":"a","source_size":0,)"
                        R"("target_size":0,"source_modified_at":0,"target_modified_at":null,"part_bytes":4096})");
}

}  // namespace
}  // namespace velkanter::transfers
