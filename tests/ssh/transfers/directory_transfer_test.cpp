// Whole trees queued in one call against a real OpenSSH server, both ways:
// empty folders, links back to a parent, names a server should never send,
// the order of the answer, the checksum setting handed to every file, the
// refusals; and how many bodies of one session run at once on a server that
// allows few open handles.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "sessions/sftp_session.hpp"
#include "ssh/transfers/transfer_fixture.hpp"

namespace velkanter::ssh_testing {
namespace {

using transfers::TransferDirection;
using transfers::TransferItem;
using transfers::TransferStatus;

class DirectoryTransferTest : public TransferFixture {
 protected:
  Reply enqueue_directory(const std::string& direction, const std::string& local_dir, const std::string& remote_dir,
                          const std::string& policy = "overwrite") {
    return harness_.call("enqueue_directory_transfer", {{"sessionId", session_},
                                                        {"direction", direction},
                                                        {"localDir", local_dir},
                                                        {"remoteDir", remote_dir},
                                                        {"conflictPolicy", policy}});
  }

  // Waits for every transfer of the answer; keyed by the path of its
  // target relative to `target_root`.
  std::map<std::string, TransferItem> settle_all(const Json& answer, const fs::path& target_root) {
    std::map<std::string, TransferItem> done;
    for (const Json& made : answer) {
      const TransferItem item = settled(made["id"].get<std::string>());
      const std::string target = item.direction == TransferDirection::Upload ? item.remote_path : item.local_path;
      done[fs::path(target).lexically_relative(target_root).string()] = item;
    }
    return done;
  }

  void write_workbench(const std::string& text) { write_text(harness_.dir() / "workbench.json", text); }

  // Every path below `root`, relative, directories with a trailing "/".
  static std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = it->path().lexically_relative(root).string();
      out.insert(it->is_directory() && !it->is_symlink() ? relative + "/" : relative);
    }
    return out;
  }
};

TEST_F(DirectoryTransferTest, AnUploadMakesEveryFolderAndPassesOverLinksBackToAParent) {
  const fs::path site = local_dir() / "site";
  fs::create_directories(site / "empty");
  fs::create_directories(site / "sub" / "deeper_empty");
  fs::create_directories(local_dir() / "elsewhere");
  write_text(site / "a.txt", "a");
  write_text(site / ".hidden", "h");
  write_text(site / "sub" / "c.txt", patterned(2 * kChunk + 1));
  write_text(local_dir() / "elsewhere" / "x.txt", "x");
  fs::create_directory_symlink("..", site / "sub" / "up");        // back to site
  fs::create_directory_symlink(".", site / "sub" / "self");        // itself
  fs::create_directory_symlink(site, site / "root_again");         // absolute, back to site
  fs::create_directory_symlink(local_dir() / "elsewhere", site / "linked");  // a directory outside
  fs::create_symlink(local_dir() / "missing", site / "broken");
  write_workbench(R"({"settings":{"verify_transfer_checksum":false}})");

  // A trailing "/" on the remote side and "/." on the local one change nothing.
  const Reply answer = enqueue_directory("upload", (site / ".").string() + "/", remote_dir().string() + "/");
  ASSERT_TRUE(answer.success) << error_text(answer);
  const fs::path folder = remote_dir() / "site";
  const auto done = settle_all(answer.value, folder);
  EXPECT_EQ(tree(folder), (std::set<std::string>{"a.txt", ".hidden", "empty/", "sub/", "sub/c.txt",
                                                 "sub/deeper_empty/", "linked/", "linked/x.txt"}));
  ASSERT_EQ(done.size(), 4u);
  for (const auto& [name, item] : done) {
    SCOPED_TRACE(name);
    EXPECT_EQ(item.status, TransferStatus::Completed);
    EXPECT_EQ(item.direction, TransferDirection::Upload);
    EXPECT_EQ(item.conflict_policy, transfers::ConflictPolicy::Overwrite);
    EXPECT_FALSE(item.checksum_detail.has_value());
  }
  EXPECT_EQ(read_text(folder / "sub" / "c.txt"), patterned(2 * kChunk + 1));
  // A directory's own files come before anything below it.
  std::vector<std::string> order;
  for (const Json& made : answer.value) order.push_back(made["file_name"].get<std::string>());
  std::sort(order.begin(), order.begin() + 2);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2), (std::vector<std::string>{".hidden", "a.txt"}));

  // An empty folder alone: the remote folder is made, nothing is queued;
  // a folder already there is used as it is.
  fs::create_directories(local_dir() / "nothing");
  for (int round = 0; round < 2; ++round) {
    const Reply empty = enqueue_directory("upload", (local_dir() / "nothing").string(), remote_dir().string());
    ASSERT_TRUE(empty.success) << error_text(empty);
    EXPECT_TRUE(empty.value.empty());
    EXPECT_TRUE(fs::is_directory(remote_dir() / "nothing"));
  }
}

TEST_F(DirectoryTransferTest, ADownloadMakesTheLocalTreeAndQueuesLinksAsFiles) {
  const fs::path app = remote_dir() / "app";
  fs::create_directories(app / "empty");
  fs::create_directories(app / "sub" / "empty2");
  write_text(app / "f1", patterned(kChunk + 3));
  write_text(app / ".hidden", "h");
  // Odd but plain names: one component each, kept as they are.
  const std::string odd = "ctl\x01\x1b[31m name";
  write_text(app / odd, "odd");
  write_text(app / "sub" / "g", "g");
  fs::create_directory_symlink("sub", app / "dirlink");
  own_remote();
  // A workbench that cannot be read counts as the checksum on.
  write_workbench("{ not json");

  const fs::path into = local_dir() / "not" / "yet";
  const Reply answer = enqueue_directory("download", into.string(), app.string() + "//");
  ASSERT_TRUE(answer.success) << error_text(answer);
  const fs::path target = into / "app";
  const auto done = settle_all(answer.value, target);
  ASSERT_EQ(done.size(), 5u);
  EXPECT_EQ(done.at("dirlink").error.value_or(""), "目录请使用目录下载");
  for (const std::string name : {"f1", ".hidden", "sub/g"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(done.at(name).status, TransferStatus::Completed);
    EXPECT_EQ(done.at(name).checksum_verified, true);
    EXPECT_EQ(read_text(target / name), read_text(app / name));
  }
  EXPECT_EQ(done.at(odd).status, TransferStatus::Completed);
  EXPECT_EQ(read_text(target / odd), "odd");
  EXPECT_EQ(tree(target), (std::set<std::string>{"f1", ".hidden", odd, "empty/", "sub/", "sub/g", "sub/empty2/"}));
}

TEST_F(DirectoryTransferTest, ALocalNameThatIsNotUtf8FailsItsRowAndNoOtherFileGoesInItsPlace) {
  const fs::path mixed = local_dir() / "mixed";
  fs::create_directories(mixed / "dir\xfe");
  write_text(mixed / "good.txt", "good");
  write_text(mixed / "bad\xff.txt", "bad");
  // What the name above reads as once made valid: another file.
  const std::string stand_in = "bad\xef\xbf\xbd.txt";
  write_text(mixed / stand_in, "stand-in");
  write_text(mixed / "dir\xfe" / "inner.txt", "inner");
  write_workbench(R"({"settings":{"verify_transfer_checksum":false}})");

  const Reply answer = enqueue_directory("upload", mixed.string(), remote_dir().string());
  ASSERT_TRUE(answer.success) << error_text(answer);
  std::multiset<std::string> failed_names;
  std::vector<std::string> failed_ids;
  for (const Json& made : answer.value) {
    const TransferItem item = settled(made["id"].get<std::string>());
    if (item.status == TransferStatus::Completed) continue;
    EXPECT_EQ(item.error.value_or(""), "本地名称不是有效的 UTF-8 文本，无法传输") << item.file_name;
    failed_names.insert(item.file_name);
    failed_ids.push_back(item.id);
  }
  EXPECT_EQ(failed_names, (std::multiset<std::string>{"bad\xef\xbf\xbd.txt", "dir\xef\xbf\xbd"}));
  EXPECT_EQ(answer.value.size(), 4u);
  const fs::path folder = remote_dir() / "mixed";
  EXPECT_EQ(tree(folder), (std::set<std::string>{"good.txt", stand_in}));
  EXPECT_EQ(read_text(folder / stand_in), "stand-in");
  // A retry fails the same way.
  ASSERT_FALSE(failed_ids.empty());
  ASSERT_TRUE(harness_.call("resume_transfer", {{"id", failed_ids.front()}}).success);
  EXPECT_EQ(settled(failed_ids.front()).error.value_or(""), "本地名称不是有效的 UTF-8 文本，无法传输");
}

// A device never ends and a FIFO holds the server's SFTP process in its
// open, and every later request of the session with it: each such entry,
// and each link to one, is named in the answer and refused by its own row.
TEST_F(DirectoryTransferTest, ADownloadPassesOverWhatIsNoRegularFileAndTheSessionGoesOn) {
  const fs::path tree_root = remote_dir() / "odd";
  fs::create_directories(tree_root / "inner");
  write_text(tree_root / "plain", "p");
  write_text(tree_root / "inner" / "deep", patterned(kChunk + 1));
  ASSERT_EQ(::mkfifo((tree_root / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((tree_root / "inner" / "fifo").c_str(), 0666), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (tree_root / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/zero", tree_root / "zero-link");
  fs::create_symlink("fifo", tree_root / "fifo-link");
  own_remote();
  write_workbench(R"({"settings":{"verify_transfer_checksum":false}})");
  // A run that got as far as its 64th chunk would be reading a device.
  stop_runs_after(64, true);

  const Reply answer = enqueue_directory("download", local_dir().string(), tree_root.string());
  ASSERT_TRUE(answer.success) << error_text(answer);
  const fs::path target = local_dir() / "odd";
  const auto done = settle_all(answer.value, target);
  ::close(listener);
  ASSERT_EQ(done.size(), 7u);
  for (const std::string name : {"fifo", "inner/fifo", "sock", "zero-link", "fifo-link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(done.at(name).status, TransferStatus::Failed);
    EXPECT_EQ(done.at(name).error.value_or(""), "只能下载普通文件");
  }
  EXPECT_EQ(done.at("plain").status, TransferStatus::Completed);
  EXPECT_EQ(done.at("inner/deep").status, TransferStatus::Completed);
  EXPECT_EQ(tree(target), (std::set<std::string>{"plain", "inner/", "inner/deep"}));

  // The session's server still answers.
  const TransferItem again = run("download", local("again"), (tree_root / "inner" / "deep").string(), "overwrite");
  EXPECT_EQ(again.status, TransferStatus::Completed) << again.error.value_or("");
  EXPECT_TRUE(read_text(local("again")) == patterned(kChunk + 1));
}

TEST_F(DirectoryTransferTest, NamesThatAreNoPlainComponentNeverLeaveTheTarget) {
  Sshd hostile("", std::string(VELKANTER_SCRIPTED_SFTP) + " relay hostile-names");
  session_ = harness_.connect_with_password(hostile);
  ASSERT_FALSE(session_.empty());
  const fs::path tree_root = remote_dir() / "tree";
  fs::create_directories(tree_root / "inner");
  write_text(tree_root / "kept", "k");
  write_text(tree_root / "inner" / "deep", "d");
  own_remote();
  // The target sits two levels down, so that "../escape" and "a/b" would
  // land somewhere the test can see.
  const fs::path into = local_dir() / "one" / "two";
  const Reply answer = enqueue_directory("download", into.string(), tree_root.string());
  ASSERT_TRUE(answer.success) << error_text(answer);
  const auto done = settle_all(answer.value, into / "tree");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done.at("kept").status, TransferStatus::Completed);
  EXPECT_EQ(done.at("inner/deep").status, TransferStatus::Completed);
  EXPECT_EQ(tree(local_dir()), (std::set<std::string>{"one/", "one/two/", "one/two/tree/", "one/two/tree/kept",
                                                      "one/two/tree/inner/", "one/two/tree/inner/deep"}));
}

TEST_F(DirectoryTransferTest, RefusalsEndTheCallWithTheirOwnText) {
  write_text(local("plain.txt"), "p");
  fs::create_directories(remote_dir() / "there");
  own_remote();
  struct Case {
    std::string direction, local_dir, remote_dir, error;
  };
  const std::vector<Case> cases{
      {"upload", local("plain.txt"), remote_dir().string(), "请选择有效的本地文件夹"},
      {"upload", local("missing"), remote_dir().string(), "请选择有效的本地文件夹"},
      {"upload", "/", remote_dir().string(), "无效的文件夹名称"},
      {"upload", local_dir().string() + "/..", remote_dir().string(), "无效的文件夹名称"},
      {"upload", local_dir().string(), "/srv/../etc", "远端路径无效"},
      {"download", local_dir().string(), remote_dir().string() + "/a\\b", "无效的文件夹名称"},
      {"download", local_dir().string(), remote_dir().string() + "/C:x", "无效的文件夹名称"},
      {"download", local_dir().string(), "", "远端路径无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction + " " + c.local_dir + " " + c.remote_dir);
    EXPECT_EQ(error_text(enqueue_directory(c.direction, c.local_dir, c.remote_dir)), c.error);
  }
  const std::string listing_failure = error_text(enqueue_directory("download", local_dir().string(), remote("gone")));
  EXPECT_EQ(listing_failure.rfind("SFTP 错误：", 0), 0u) << listing_failure;
  // A file where the download's folder would go.
  write_text(local("there"), "in the way");
  const std::string blocked = error_text(enqueue_directory("download", local_dir().string(), remote("there")));
  EXPECT_EQ(blocked.rfind("本地文件错误：", 0), 0u) << blocked;
  session_ = "no-such-session";
  EXPECT_EQ(error_text(enqueue_directory("upload", local_dir().string(), "/tmp")), "会话不存在或已关闭");
  EXPECT_TRUE(harness_.state().transfers.list_newest_first().empty());
}

// A server whose sftp-server may hold only a few files open: without a
// limit of our own most of a large folder's transfers would be refused.
TEST_F(DirectoryTransferTest, ALargeFolderRunsAFewBodiesAtATimeAndEveryFileArrives) {
  ScratchDir tools("tools");
  const fs::path wrapper = tools.path() / "few-handles-sftp-server";
  write_text(wrapper, "#!/bin/sh\nulimit -n 12\nexec /usr/lib/openssh/sftp-server\n");
  fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  Sshd few("", wrapper.string());
  session_ = harness_.connect_with_password(few);
  ASSERT_FALSE(session_.empty());
  write_workbench(R"({"settings":{"verify_transfer_checksum":false}})");

  constexpr int kFiles = 60;
  const fs::path many = local_dir() / "many";
  fs::create_directories(many);
  for (int i = 0; i < kFiles; ++i) write_text(many / ("f" + std::to_string(i)), patterned(4096, static_cast<char>(i)));

  auto client = run_on(harness_.state().runtime, sessions::sftp_for_session(harness_.state().sessions, session_));
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->limits().has_value());
  const unsigned allowed = transfers::bodies_allowed((*client)->limits());
  ASSERT_LT(allowed, 10u) << (*client)->limits()->max_open_handles;
  std::atomic<std::size_t> most_running{0};
  std::atomic<std::size_t> most_in_gate{0};
  harness_.state().transfers.set_chunk_hook([&](transfers::TransferTask&, std::uint64_t) {
    std::size_t running = 0;
    for (const TransferItem& item : harness_.state().transfers.list_newest_first()) {
      running += item.session_id == session_ && item.status == TransferStatus::Running;
    }
    const std::size_t in_gate = harness_.state().transfers.gate_for(session_)->running();
    for (std::size_t seen = most_running.load(); running > seen && !most_running.compare_exchange_weak(seen, running);) {
    }
    for (std::size_t seen = most_in_gate.load(); in_gate > seen && !most_in_gate.compare_exchange_weak(seen, in_gate);) {
    }
  });

  for (const std::string direction : {"upload", "download"}) {
    SCOPED_TRACE(direction);
    const bool up = direction == "upload";
    const Reply answer = up ? enqueue_directory("upload", many.string(), remote_dir().string())
                            : enqueue_directory("download", (local_dir() / "back").string(), remote("many"));
    ASSERT_TRUE(answer.success) << error_text(answer);
    ASSERT_EQ(answer.value.size(), static_cast<std::size_t>(kFiles));
    const fs::path target_root = up ? remote_dir() / "many" : local_dir() / "back" / "many";
    const auto done = settle_all(answer.value, target_root);
    for (const auto& [name, item] : done) {
      EXPECT_EQ(item.status, TransferStatus::Completed) << name << ": " << item.error.value_or("");
      EXPECT_TRUE(read_text(target_root / name) == read_text(many / name)) << name;
      // One chunk each: queued, running, at most one progress report, the end.
      EXPECT_LE(events_of(item.id).size(), 4u) << name;
    }
  }
  EXPECT_GE(most_running.load(), 1u);
  EXPECT_LE(most_running.load(), allowed);
  EXPECT_LE(most_in_gate.load(), allowed);
}

}  // namespace
}  // namespace velkanter::ssh_testing
