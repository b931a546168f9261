// The session's SFTP client and the remote file commands, driven through the
// dispatcher against a real OpenSSH server whose sftp-server logs every
// request, and against a scripted server that misbehaves where OpenSSH never
// does (silence, missing attributes, an over-long reply).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "sessions/remote_files.hpp"
#include "sessions/sftp_session.hpp"
#include "ssh/ssh_errors.hpp"
#include "sessions/ssh_session.hpp"
#include "ssh/session_test_support.hpp"

namespace velkanter::ssh_testing {
namespace {

// sshd hands this string to the login user's shell. -e turns sftp-server's log from syslog to
// stderr and the redirection appends it to the file, so several server processes can add to one
// log. The path goes in unquoted and must hold no spaces or shell characters.
std::string logging_sftp_server(const fs::path& log) {
  return "/usr/lib/openssh/sftp-server -e -l DEBUG3 2>>" + log.string();
}

// The requests as sftp-server logs them: "stat /a", "remove /a/b", ...
std::vector<std::string> logged_requests(const fs::path& log) {
  // Capture groups by alternative: 1-2 for the requests with one name, 3-4 opendir, 5-7 open with
  // its flags, 8-10 the two renames, 11-12 a mode change. Adding a group in the middle shifts the
  // numbers used in the loop below.
  static const std::regex kLine(
      R"re(^(stat|lstat|remove|rmdir|mkdir) name "([^"]*)"|^(opendir) "([^"]*)"|^(open) "([^"]*)" flags ([A-Z,]+)|^(rename|posix-rename) old "([^"]*)" new "([^"]*)"|^set "([^"]*)" mode ([0-7]+))re");
  // The alternatives exclude each other, so a matching line adds exactly one entry. Lines that
  // match none, such as closes, reads and writes, drop out, which keeps the expected lists in the
  // tests short. The line open "/a" flags WRITE,CREATE,EXCL becomes "open /a WRITE,CREATE,EXCL".
  std::vector<std::string> out;
  std::istringstream lines(read_text(log));
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, match, kLine)) continue;
    if (match[1].matched) out.push_back(match[1].str() + " " + match[2].str());
    if (match[3].matched) out.push_back("opendir " + match[4].str());
    if (match[5].matched) out.push_back("open " + match[6].str() + " " + match[7].str());
    if (match[8].matched) out.push_back(match[8].str() + " " + match[9].str() + " " + match[10].str());
    // The log calls a mode change "set"; it is renamed here so that it reads like the other
    // requests.
    if (match[11].matched) out.push_back("chmod " + match[11].str() + " " + match[12].str());
  }
  return out;
}

// A reply that unexpectedly succeeds gives a marker equal to no error message, so the comparison
// fails with readable output. A failed reply must carry a JSON string, or get throws.
std::string error_text(const Reply& reply) { return reply.success ? "<success>" : reply.value.get<std::string>(); }


// The test process creates files under its own account while the session logs in as the test user,
// who could otherwise not change them. Needs a test user to be present and the right to change
// owners.
void chown_to_test_user(const fs::path& path) {
  run_shell("chown -R " + test_user()->name + " " + shell_quote(path.string()));
}

// One server for the suite, its sftp-server logging to a file of its own.
class SftpTest : public ::testing::Test {
 protected:
  // Without a test user nothing is created and both pointers stay null. The log must exist and be
  // writable for everyone before the server starts, because the shell that appends to it runs as
  // the login user.
  static void SetUpTestSuite() {
    if (!test_user()) return;
    log_dir_ = new ScratchDir("sftp-log");
    write_text(log_path(), "");
    ::chmod(log_path().c_str(), 0666);
    server_ = new Sshd("", logging_sftp_server(log_path()));
  }
  // The server goes first, as its sftp-server writes into the directory that is deleted next.
  // Deleting null pointers does nothing, so this also fits a suite that never started a server.
  static void TearDownTestSuite() {
    delete server_;
    delete log_dir_;
    server_ = nullptr;
    log_dir_ = nullptr;
  }
  // Dereferences the suite's directory, so it is valid only between a completed suite set-up and
  // the tear-down.
  static fs::path log_path() { return log_dir_->path() / "sftp.log"; }

  // The check for a test user stands first because the lines after it use both the user and the
  // server, which are empty without one. The directory is handed over before the session exists,
  // so each command finds it writable.
  void SetUp() override {
    VELKANTER_REQUIRE_TEST_USER();
    chown_to_test_user(work_.path());
    session_ = harness_.connect_with_password(*server_);
  }

  // Takes the arguments by value, so adding the session id changes only the copy. Tests that need
  // another session or an unknown id go to harness_.call directly.
  Reply call(const std::string& name, Json arguments) {
    arguments["sessionId"] = session_;
    return harness_.call(name, arguments);
  }

  // What the server logged from here on.
  void start_log() { log_mark_ = logged_requests(log_path()).size(); }
  // Parses the whole log again and drops as many requests as there were at the mark: with a mark
  // of 4 and 7 requests now, the last 3 remain. The mark counts parsed requests, not bytes or
  // lines. The min keeps the start iterator in range should the log be shorter than the mark.
  std::vector<std::string> requests_since_mark() const {
    auto all = logged_requests(log_path());
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(log_mark_, all.size())),
                                    all.end());
  }

  std::string in_work(const std::string& name) const { return (work_.path() / name).string(); }
  // The owner is changed for the whole work directory, not just the new file, so it does not
  // matter which parts of the path are new.
  void make_file(const std::string& name, const std::string& content) {
    write_text(work_.path() / name, content);
    chown_to_test_user(work_.path());
  }
  // Missing parents are created too, so "D/S1" works before "D" exists.
  void make_dir(const std::string& name) {
    fs::create_directories(work_.path() / name);
    chown_to_test_user(work_.path());
  }

  // The lookup result is dereferenced unchecked, so the session must still be registered.
  std::shared_ptr<sessions::SshSession> session() { return *harness_.state().sessions.get(session_); }

  // Shared by the tests of the suite, unlike the members below, which gtest builds afresh for each
  // test. The log therefore still holds the requests of earlier tests, and a test has to set a
  // mark or take a count before it looks.
  static Sshd* server_;
  static ScratchDir* log_dir_;
  SessionHarness harness_;
  ScratchDir work_{"sftp-work"};
  std::string session_;
  std::size_t log_mark_ = 0;
};

Sshd* SftpTest::server_ = nullptr;
ScratchDir* SftpTest::log_dir_ = nullptr;

// Counts the "session opened" lines in the log, one for each sftp-server process, to show that
// racing first uses wait for one start rather than each opening a channel.
TEST_F(SftpTest, ConcurrentFirstUsesOpenOneChannelAndShareTheClient) {
  make_dir("shared");
  const auto sessions_opened = [&] {
    const std::string text = read_text(log_path());
    std::size_t count = 0;
    for (std::size_t at = text.find("session opened"); at != std::string::npos; at = text.find("session opened", at + 1)) {
      ++count;
    }
    return count;
  };
  // Earlier tests have already left such lines in the shared log, so only the difference counts.
  const std::size_t before = sessions_opened();
  // Six first uses at once, each a task of its own on the runtime.
  std::vector<std::future<bool>> uses;
  // Sized in advance because the tasks keep references to the elements; growing the vector while
  // they run would leave those references dangling.
  std::vector<std::shared_ptr<sftp::SftpClient>> clients(6);
  for (auto& client : clients) {
    // Shared ownership lets the promise outlive this loop pass. The task stores its client before
    // it sets the value, so once the future is ready the client can be read from this thread.
    auto done = std::make_shared<std::promise<bool>>();
    uses.push_back(done->get_future());
    asio::co_spawn(harness_.state().runtime.executor(),
                   [this, &client, done]() -> asio::awaitable<void> {
                     auto opened = co_await sessions::sftp_for_session(harness_.state().sessions, session_);
                     if (opened) client = *opened;
                     done->set_value(opened.has_value());
                   },
                   asio::detached);
  }
  for (auto& use : uses) {
    ASSERT_EQ(use.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(use.get());
  }
  // Compares the pointers, not their contents: all six callers must hold the same client object.
  for (const auto& client : clients) EXPECT_EQ(client, clients.front());
  EXPECT_TRUE(call("list_directory", {{"path", in_work("shared")}}).success);
  // The listing just made must have used the stored client as well, or the count would have grown
  // by two.
  EXPECT_EQ(sessions_opened(), before + 1) << read_text(log_path());
  auto slot = run_on(harness_.state().runtime, session()->sftp.lock());
  EXPECT_TRUE(*slot != nullptr);
}

TEST_F(SftpTest, AServerWithoutTheSubsystemGivesTheRefusalAndTheSlotStaysEmpty) {
  Sshd bare("", "");
  const std::string id = harness_.connect_with_password(bare);
  // Built with the same functions that word a refused channel request, so the test follows the
  // wording instead of repeating it.
  const std::string refusal = display_app_error(ssh::channel_reply_error(ssh::ChannelReplyFailure::Refused, "SFTP"));
  // The second attempt must end like the first: a failed start may leave nothing behind that
  // changes the next answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Reply reply = harness_.call("list_directory", {{"sessionId", id}, {"path", "/"}});
    EXPECT_EQ(error_text(reply), refusal);
  }
  // The replies cannot show what was stored, so the slot is inspected under its own lock.
  auto stored = *harness_.state().sessions.get(id);
  auto slot = run_on(harness_.state().runtime, stored->sftp.lock());
  EXPECT_EQ(*slot, nullptr);
}

TEST_F(SftpTest, ListingsSortDirectoriesFirstAndBuildPathsFromTheAskedPath) {
  // "zeta" would come last by name; it has to come first because it is a directory.
  make_dir("list/zeta");
  make_file("list/b.txt", "bb");
  make_file("list/A.txt", "a");
  const std::string dir = in_work("list");
  // Both spellings must give the same paths: a trailing slash in the request may not turn into
  // "//zeta" in the entries.
  for (const std::string& asked : {dir, dir + "/"}) {
    const Reply reply = call("list_directory", {{"path", asked}});
    ASSERT_TRUE(reply.success) << reply.value.dump();
    ASSERT_EQ(reply.value.size(), 3u);
    EXPECT_EQ(reply.value[0]["name"], "zeta");
    EXPECT_EQ(reply.value[0]["path"], dir + "/zeta");
    EXPECT_EQ(reply.value[0]["is_dir"], true);
    EXPECT_EQ(reply.value[1]["name"], "A.txt");
    EXPECT_EQ(reply.value[2]["name"], "b.txt");
    EXPECT_EQ(reply.value[2]["size"], 2);
    EXPECT_TRUE(reply.value[2]["modified_at"].is_number());
    // In a listing the permissions still carry the file type. The mask keeps the top four of the
    // 16 mode bits, and 0x8000 there means a regular file: 0100644 is 0x81A4, which leaves 0x8000.
    EXPECT_EQ(reply.value[2]["permissions"].get<std::uint32_t>() & 0xF000u, 0x8000u);
    // The order of the keys is part of the reply's form, so they are compared as a sequence.
    // Sorted keys would start with "is_dir" and fail here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.value[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "size", "modified_at", "permissions"}));
  }
  const Reply root = call("list_directory", {{"path", "/"}});
  ASSERT_TRUE(root.success);
  bool saw_etc = false;
  // For the root the separator is already there: the entry must read "/etc", not "//etc".
  for (const auto& entry : root.value) saw_etc = saw_etc || entry["path"] == "/etc";
  EXPECT_TRUE(saw_etc);

  // Only the prefix is checked, since the rest is whatever the server answers when asked to open a
  // file as a directory.
  EXPECT_EQ(error_text(call("list_directory", {{"path", in_work("list/b.txt")}})).rfind("SFTP 错误：", 0), 0u);
  // The session does not exist either, so getting the path error shows that the path is checked
  // before the session is looked up.
  EXPECT_EQ(error_text(harness_.call("list_directory", {{"sessionId", "nobody"}, {"path", "/a/../b"}})), "远端路径无效");
}

TEST_F(SftpTest, CreateRenameAndDeleteSendTheRequestsInTheirOrder) {
  make_dir("ops");
  const std::string file = in_work("ops/new.txt");
  const std::string dir = in_work("ops/sub");
  start_log();
  ASSERT_TRUE(call("create_remote_file", {{"path", file}}).success);
  ASSERT_TRUE(call("create_remote_directory", {{"path", dir}}).success);
  ASSERT_TRUE(call("rename_remote_entry", {{"oldPath", file}, {"newPath", file + ".old"}}).success);
  // Each command first asks for its target with stat and goes on only when nothing is there. EXCL
  // makes the open fail if a file appears between the two requests, and the plain rename, unlike
  // posix-rename, does not replace an existing target.
  EXPECT_EQ(requests_since_mark(), (std::vector<std::string>{
                                       "stat " + file, "open " + file + " WRITE,CREATE,EXCL",
                                       "stat " + dir, "mkdir " + dir,
                                       "stat " + file + ".old", "rename " + file + " " + file + ".old"}));
  EXPECT_EQ(fs::file_size(file + ".old"), 0u);

  start_log();
  // Anything at the target counts, whatever its type: a directory stops a new file and a file
  // stops a new directory. Renaming an entry to its own name is refused too.
  EXPECT_EQ(error_text(call("create_remote_file", {{"path", dir}})), "目标文件已存在");
  EXPECT_EQ(error_text(call("create_remote_directory", {{"path", file + ".old"}})), "目标目录已存在");
  EXPECT_EQ(error_text(call("rename_remote_entry", {{"oldPath", dir}, {"newPath", dir}})), "目标名称已存在");
  // One stat for each refused command and nothing after it, so no request that changes anything
  // was sent.
  EXPECT_EQ(requests_since_mark(), (std::vector<std::string>{"stat " + dir, "stat " + file + ".old", "stat " + dir}));
  // With the parent missing, the stat finds nothing, which counts as a free name; the error shown
  // comes from the open that follows.
  EXPECT_EQ(error_text(call("create_remote_file", {{"path", in_work("ops/missing/x")}})).rfind("SFTP 错误：No such file", 0), 0u);
}

TEST_F(SftpTest, ARecursiveDeleteWalksDepthFirstAndRemovesEachDirectoryLast) {
  make_dir("D/S1");
  make_dir("D/S2");
  make_file("D/a", "1");
  make_file("D/b", "2");
  make_file("D/S1/x", "3");
  const std::string d = in_work("D");
  // The walk follows the server's listing order, which is the directory's.
  std::vector<std::string> order;
  // Read only after the last change to the directory, so that the server's own reading, which
  // comes later, gives the same order.
  for (const auto& name : fs::directory_iterator(d)) order.push_back(name.path().filename().string());
  // The expected list is built like the walk itself: files go while their directory is listed and
  // subdirectories are put aside. If the order is a, S1, b, S2, then a and b are removed first, S2
  // and S1 follow, and D comes last.
  std::vector<std::string> expected{"lstat " + d, "opendir " + d};
  std::vector<std::string> subdirectories;
  for (const auto& name : order) {
    if (name == "S1" || name == "S2") {
      subdirectories.push_back(name);
    } else {
      expected.push_back("remove " + d + "/" + name);
    }
  }
  // Subdirectories put aside are taken from the end, so the one listed last is entered first. Each
  // is looked at with lstat, which does not follow links, before it is opened.
  for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) {
    const std::string sub = d + "/" + *it;
    expected.push_back("lstat " + sub);
    expected.push_back("opendir " + sub);
    // Only S1 was given a file; S2 is listed, found empty and removed.
    if (*it == "S1") expected.push_back("remove " + sub + "/x");
    expected.push_back("rmdir " + sub);
  }
  expected.push_back("rmdir " + d);
  start_log();
  const Reply reply = call("delete_remote_entry", {{"path", d}, {"recursive", true}});
  ASSERT_TRUE(reply.success) << reply.value.dump();
  EXPECT_EQ(requests_since_mark(), expected);
  EXPECT_FALSE(fs::exists(d));
}

TEST_F(SftpTest, LinksToDirectoriesAreDeletedAsLinksAndTheirTargetsStay) {
  make_dir("target/inner");
  make_file("target/keep.txt", "keep");
  make_dir("tree");
  // Two cases: a link that is itself the path to delete, and one the recursive walk meets inside a
  // tree. Following either would empty the target directory.
  fs::create_directory_symlink(in_work("target"), in_work("link"));
  fs::create_directory_symlink(in_work("target"), in_work("tree/inside"));
  // -h changes the owner of the links themselves; without it chown would act on the directory they
  // point to.
  run_shell("chown -h " + test_user()->name + " " + shell_quote(in_work("link")) + " " + shell_quote(in_work("tree/inside")));

  ASSERT_TRUE(call("delete_remote_entry", {{"path", in_work("link")}, {"recursive", true}}).success);
  ASSERT_TRUE(call("delete_remote_entry", {{"path", in_work("tree")}, {"recursive", true}}).success);
  // symlink_status looks at the link itself, whereas a plain exists on the path would answer for
  // the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(in_work("link"))));
  EXPECT_FALSE(fs::exists(in_work("tree")));
  EXPECT_EQ(read_text(in_work("target/keep.txt")), "keep");
  EXPECT_TRUE(fs::is_directory(in_work("target/inner")));

  // Each spelling comes down to the root. The session id is unknown, so the refusal must come
  // before any session is looked up, and no server is involved.
  for (const std::string root : {"/", "//", "/./", "/."}) {
    EXPECT_EQ(error_text(harness_.call("delete_remote_entry", {{"sessionId", "none"}, {"path", root}, {"recursive", true}})),
              "禁止删除根目录 /")
        << root;
  }
  EXPECT_EQ(error_text(call("delete_remote_entry", {{"path", in_work("absent")}, {"recursive", false}})).rfind("SFTP 错误：No such file", 0), 0u);
}

// The server resolves "<link>/" and "<link>/." through the link: a delete
// of either spelling must still remove only the link.
TEST_F(SftpTest, ALinkSpeltWithATrailingSlashOrDotIsDeletedAsTheLink) {
  make_dir("pointed/inner");
  make_file("pointed/keep.txt", "keep");
  make_file("pointed/inner/deep.txt", "deep");
  // Relative names, sorted because a directory iterator promises no order, so that two snapshots
  // can be compared directly. Contents are not part of it; a deep file is read at the end of the
  // test.
  const auto pointed_tree = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(in_work("pointed"))) {
      names.push_back(entry.path().lexically_relative(in_work("pointed")).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = pointed_tree();
  for (const std::string spelling : {"/", "/."}) {
    for (const bool recursive : {true, false}) {
      SCOPED_TRACE("link" + spelling + (recursive ? " recursive" : " alone"));
      // Made anew for each of the four combinations of spelling and recursion, since a successful
      // delete takes it away.
      fs::create_directory_symlink(in_work("pointed"), in_work("link"));
      run_shell("chown -h " + test_user()->name + " " + shell_quote(in_work("link")));
      const Reply reply = call("delete_remote_entry", {{"path", in_work("link") + spelling}, {"recursive", recursive}});
      EXPECT_TRUE(reply.success) << error_text(reply);
      EXPECT_FALSE(fs::exists(fs::symlink_status(in_work("link"))));
      EXPECT_EQ(pointed_tree(), before);
      // Clears a link that a failed round left behind, so the next round can create its own. It
      // removes the link and not its target, and does nothing when the link is gone.
      fs::remove(in_work("link"));
    }
  }
  EXPECT_EQ(read_text(in_work("pointed/inner/deep.txt")), "deep");
}

TEST_F(SftpTest, TextFilesKeepTheirLimitsAtTheBoundaries) {
  // 1048576 bytes is 1024 times 1024, the largest size still accepted; the next file is a single
  // byte over it.
  make_file("limit", std::string(1048576, 'x'));
  make_file("over", std::string(1048577, 'x'));
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just "ab".
  make_file("nul", std::string("ab\0cd", 5));
  // The byte 0xE9 opens a three-byte sequence in UTF-8, and nothing follows it here, so the text
  // is invalid.
  make_file("latin1", "caf\xe9");
  make_dir("folder");
  const Reply limit = call("read_text_file", {{"remotePath", in_work("limit")}});
  ASSERT_TRUE(limit.success);
  EXPECT_EQ(limit.value.get<std::string>().size(), 1048576u);
  EXPECT_EQ(error_text(call("read_text_file", {{"remotePath", in_work("over")}})), "快速查看仅支持不超过 1 MB 的文件，请下载后编辑");
  EXPECT_EQ(error_text(call("read_text_file", {{"remotePath", in_work("nul")}})), "这是二进制文件，不能快速编辑，请下载后处理");
  EXPECT_EQ(error_text(call("read_text_file", {{"remotePath", in_work("latin1")}})), "仅支持 UTF-8 文本文件，请下载后编辑");
  EXPECT_EQ(error_text(call("read_text_file", {{"remotePath", in_work("folder")}})), "目录不能使用文本编辑器");

  // Saves at exactly the limit over a file of the same size, so neither the new text nor the old
  // content may be refused.
  const Reply saved = call("write_text_file", {{"remotePath", in_work("limit")}, {"text", std::string(1048576, 'y')}, {"createBackup", true}});
  ASSERT_TRUE(saved.success) << saved.value.dump();
  EXPECT_EQ(read_text(in_work("limit")), std::string(1048576, 'y'));
  EXPECT_EQ(error_text(call("write_text_file", {{"remotePath", in_work("limit")}, {"text", std::string(1048577, 'y')}, {"createBackup", false}})),
            "编辑后的文件不能超过 1 MB");
  // A file that grew past the limit since it was opened is not read into
  // memory to be replaced: the save is refused and the file stays.
  EXPECT_EQ(error_text(call("write_text_file", {{"remotePath", in_work("over")}, {"text", "short"}, {"createBackup", true}})),
            "快速查看仅支持不超过 1 MB 的文件，请下载后编辑");
  EXPECT_EQ(read_text(in_work("over")), std::string(1048577, 'x'));
  EXPECT_EQ(error_text(call("write_text_file", {{"remotePath", in_work("gone")}, {"text", "x"}, {"createBackup", true}})),
            "远程文件已不存在，未执行保存");
  // A save replaces an existing file and never creates one.
  EXPECT_FALSE(fs::exists(in_work("gone")));
  // The server refuses to read a directory: its failure, not a local one.
  for (const bool backup : {true, false}) {
    const std::string refused =
        error_text(call("write_text_file", {{"remotePath", in_work("folder")}, {"text", "x"}, {"createBackup", backup}}));
    EXPECT_EQ(refused.rfind("SFTP 错误：", 0), 0u) << refused;
    // Neither the text nor a backup may have been left inside the directory.
    EXPECT_TRUE(fs::is_empty(in_work("folder")));
  }
}

TEST_F(SftpTest, ASaveKeepsABackupWithTheOriginalsModeUnderTheClocksName) {
  make_file("config.yml", "old: 1\r\n");
  ::chmod(in_work("config.yml").c_str(), 0640);
  // Holds the mode before the save, which the rewritten file must still have afterwards.
  const auto ino_before = fs::status(in_work("config.yml")).permissions();
  // 07:05:02 UTC on 9 March 2025.
  const sessions::UnixClock clock = [] { return std::int64_t{1741503902}; };
  // Calls the function behind the command directly in order to pass the fixed clock, which makes
  // the backup's name predictable: year, month, day, hour, minute and second in UTC, here
  // 20250309070502.
  auto saved = run_on(harness_.state().runtime,
                      sessions::write_text_file(harness_.state().sessions, session_, in_work("config.yml"),
                                                "new: 2\r\n", true, clock));
  ASSERT_TRUE(saved) << display_app_error(saved.error());
  const std::string backup = in_work("config.yml.bak.20250309070502");
  EXPECT_EQ(read_text(backup), "old: 1\r\n");
  EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0640));
  EXPECT_EQ(read_text(in_work("config.yml")), "new: 2\r\n");
  EXPECT_EQ(fs::status(in_work("config.yml")).permissions(), ino_before);

  // A second save in the same second finds the name taken and leaves it.
  auto again = run_on(harness_.state().runtime,
                      sessions::write_text_file(harness_.state().sessions, session_, in_work("config.yml"),
                                                "third\n", true, clock));
  // The save itself still succeeds. The backup keeps the oldest content, so "new: 2", which the
  // third text replaces, is kept nowhere.
  ASSERT_TRUE(again);
  EXPECT_EQ(read_text(backup), "old: 1\r\n");
  EXPECT_EQ(read_text(in_work("config.yml")), "third\n");
}

TEST_F(SftpTest, PermissionsKeepTheSpecialBits) {
  make_dir("sticky");
  ::chmod(in_work("sticky").c_str(), 01777);
  make_file("setuid", "");
  ::chmod(in_work("setuid").c_str(), 04755);
  // The value holds the lower twelve bits without the file type: a directory's full mode would be
  // 041777, and only 01777 comes back.
  EXPECT_EQ(call("get_remote_permissions", {{"path", in_work("sticky")}}).value, 01777);
  // 2541 is 04755 in decimal: 2048 for setuid, then 448, 40 and 5.
  EXPECT_EQ(call("get_remote_permissions", {{"path", in_work("setuid")}}).value, 2541);
  ASSERT_TRUE(call("set_remote_permissions", {{"path", in_work("sticky")}, {"mode", 01755}}).success);
  EXPECT_EQ(fs::status(in_work("sticky")).permissions(), fs::perms(01755));
  // 4096 is 010000 in octal, one more than the largest valid mode, 07777.
  EXPECT_EQ(error_text(harness_.call("set_remote_permissions", {{"sessionId", "none"}, {"path", "/x"}, {"mode", 4096}})), "权限值无效");
  // Path and mode are both wrong here; the path error wins, so the path is checked first.
  EXPECT_EQ(error_text(harness_.call("set_remote_permissions", {{"sessionId", "none"}, {"path", "/../x"}, {"mode", 4096}})), "远端路径无效");
}

TEST_F(SftpTest, UploadAndDownloadCopyRegularFilesAndNeverOverwrite) {
  ScratchDir local("sftp-local");
  std::string content;
  // Running numbers make the text differ from place to place, so a lost, repeated or swapped block
  // would show. The loop stops once the text has at least 3145745 bytes, 17 more than three MiB.
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content += std::to_string(i) + ",";
  write_text(local.path() / "big.bin", content);
  make_dir("up");
  const std::string remote = in_work("up/big.bin");
  const Reply up = call("upload_file", {{"localPath", (local.path() / "big.bin").string()}, {"remotePath", remote}});
  ASSERT_TRUE(up.success) << up.value.dump();
  // The reply to an upload is the number of bytes copied.
  EXPECT_EQ(up.value, content.size());
  EXPECT_EQ(read_text(remote), content);
  EXPECT_EQ(error_text(call("upload_file", {{"localPath", (local.path() / "big.bin").string()}, {"remotePath", remote}})),
            "远端目标已存在，未执行覆盖");

  const std::string back = (local.path() / "back.bin").string();
  const Reply down = call("download_file", {{"remotePath", remote}, {"localPath", back}});
  ASSERT_TRUE(down.success) << down.value.dump();
  EXPECT_EQ(read_text(back), content);
  EXPECT_EQ(error_text(call("download_file", {{"remotePath", remote}, {"localPath", back}})), "本地目标已存在，未执行覆盖");
  // A name without a directory is refused instead of being placed in the working directory of the
  // process.
  EXPECT_EQ(error_text(call("download_file", {{"remotePath", remote}, {"localPath", "bare-name"}})), "本地目标目录不存在");
  EXPECT_EQ(error_text(call("download_file", {{"remotePath", remote}, {"localPath", "/"}})), "本地文件路径无效");

  const fs::path fifo = local.path() / "fifo";
  // The session id in the two uploads below is unknown, so the type of the local file must be
  // checked first. It must also happen without opening the FIFO, as an open for reading would wait
  // for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_text(harness_.call("upload_file", {{"sessionId", "none"}, {"localPath", fifo.string()}, {"remotePath", "/x"}})),
            "只能上传普通文件");
  EXPECT_EQ(error_text(harness_.call("upload_file", {{"sessionId", "none"}, {"localPath", local.path().string()}, {"remotePath", "/x"}})),
            "只能上传普通文件");
  // What is no regular file is refused before anything local is made: a
  // device would never end, a FIFO would hold the server in its open.
  ASSERT_EQ(::mkfifo(in_work("up/pipe").c_str(), 0666), 0);
  // Reaches the endless device through a name in an ordinary directory, so the path alone does not
  // give it away.
  fs::create_symlink("/dev/zero", in_work("up/zero-link"));
  const std::string never = (local.path() / "never").string();
  for (const std::string& source : {in_work("up"), std::string("/dev/zero"), in_work("up/pipe"), in_work("up/zero-link")}) {
    EXPECT_EQ(error_text(call("download_file", {{"remotePath", source}, {"localPath", never}})), "只能下载普通文件") << source;
    // Asks for the name itself, so that even a dangling link would count as something made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(never))) << source;
  }
}

TEST_F(SftpTest, ResolvingAsksTheServer) {
  const Reply dot = call("resolve_remote_path", {{"path", "."}});
  ASSERT_TRUE(dot.success);
  // The directory depends on the account, so only an absolute path is asked for.
  EXPECT_EQ(dot.value.get<std::string>().front(), '/');
  EXPECT_EQ(error_text(call("resolve_remote_path", {{"path", ""}})), "远端路径无效");
}

// A server whose sftp-server may not write past one KiB: writes beyond fail
// as on a full disk.
TEST(SftpFailingWrites, ASaveThatFailsPutsTheOldContentBackAndAFailedUploadTakesItsTargetBack) {
  VELKANTER_REQUIRE_TEST_USER();
  ScratchDir tools("sftp-limited");
  const fs::path wrapper = tools.path() / "limited-sftp-server";
  // Ignoring the signal makes a write beyond the limit return an error instead of killing the
  // process. Both the ignored signal and the limit pass through exec to sftp-server.
  write_text(wrapper, "#!/bin/sh\ntrap '' XFSZ\nulimit -f 1\nexec /usr/lib/openssh/sftp-server\n");
  ::chmod(wrapper.c_str(), 0755);
  Sshd server("", wrapper.string());
  SessionHarness harness;
  const std::string id = harness.connect_with_password(server);
  ScratchDir work("sftp-limited-work");
  const fs::path file = work.path() / "settings.conf";
  write_text(file, "keep: this\n");
  chown_to_test_user(work.path());

  // 8192 bytes go past the limit, while the 11 bytes of the old content fit under it, so the same
  // restricted server can still write them back. With no backup asked for, the save has no copy on
  // the server to restore from.
  const Reply saved = harness.call("write_text_file", {{"sessionId", id}, {"remotePath", file.string()},
                                                       {"text", std::string(8192, 'n')}, {"createBackup", false}});
  EXPECT_EQ(error_text(saved).rfind("SFTP 错误：", 0), 0u) << error_text(saved);
  EXPECT_EQ(read_text(file), "keep: this\n");

  const fs::path local = work.path() / "big.bin";
  write_text(local, std::string(64 * 1024, 'b'));
  const std::string target = (work.path() / "uploaded.bin").string();
  const Reply uploaded = harness.call("upload_file", {{"sessionId", id}, {"localPath", local.string()}, {"remotePath", target}});
  // The remote write is what failed, but errors during the copy of an upload are reported under
  // the local file prefix.
  EXPECT_EQ(error_text(uploaded).rfind("本地文件错误：", 0), 0u) << error_text(uploaded);
  // The target had been created before the writes failed, so the failed upload has to remove it.
  EXPECT_FALSE(fs::exists(target));
}

// --- The scripted server ----------------------------------------------------

class ScriptedSftpTest : public ::testing::Test {
 protected:
  void SetUp() override { VELKANTER_REQUIRE_TEST_USER(); }

  std::string connect(const Sshd& server) { return harness_.connect_with_password(server); }

  // A client of its own on the server, started under a short limit.
  std::shared_ptr<sftp::SftpClient> own_client(const Sshd& server, std::chrono::milliseconds limit) {
    // Kept in the fixture so that the connection lives as long as the test that uses the client.
    // The session store is not involved, so nothing replaces this client when it breaks.
    connection_ = connect_as_user(harness_.state().runtime, server);
    if (!connection_) return nullptr;
    auto channel = run_on(harness_.state().runtime, connection_->open_session_channel());
    EXPECT_TRUE(channel);
    auto started = run_on(harness_.state().runtime, (*channel)->request_subsystem("sftp", "SFTP"));
    EXPECT_TRUE(started);
    // The limit covers the start here and is set again below for the requests that follow it.
    auto client = run_on(harness_.state().runtime,
                         sftp::SftpClient::start(harness_.state().runtime.executor(), *channel, limit));
    if (!client) {
      // Null alone would not say why the start failed; the tests print this text when they assert
      // on the client.
      last_start_error_ = client.error().text;
      return nullptr;
    }
    (*client)->set_reply_time_limit(limit);
    return *client;
  }

  // The subsystem command: the program's path, then the mode and any further words as its
  // arguments.
  static std::string scripted(const std::string& mode) { return std::string(VELKANTER_SCRIPTED_SFTP) + " " + mode; }

  SessionHarness harness_;
  std::shared_ptr<SshConnection> connection_;
  std::string last_start_error_;
};

TEST_F(ScriptedSftpTest, MissingAttributesAndForbiddenNames) {
  Sshd server("", scripted("bare"));
  const std::string id = connect(server);
  const Reply listing = harness_.call("list_directory", {{"sessionId", id}, {"path", "/srv"}});
  ASSERT_TRUE(listing.success) << listing.value.dump();
  ASSERT_EQ(listing.value.size(), 2u) << listing.value.dump();
  EXPECT_EQ(listing.value[0]["name"], "sub");
  // The whole object is compared: without attributes an entry counts as a file of size 0, while
  // the time and the permissions are null and not zero.
  EXPECT_EQ(listing.value[1], Json({{"name", "plain"}, {"path", "/srv/plain"}, {"is_dir", false}, {"size", 0},
                                    {"modified_at", nullptr}, {"permissions", nullptr}}));
  // No size told: reading stops past the limit all the same, for a save too.
  EXPECT_EQ(error_text(harness_.call("read_text_file", {{"sessionId", id}, {"remotePath", "/srv/plain"}})),
            "快速查看仅支持不超过 1 MB 的文件，请下载后编辑");
  EXPECT_EQ(error_text(harness_.call("write_text_file", {{"sessionId", id}, {"remotePath", "/srv/plain"},
                                                         {"text", "x"}, {"createBackup", true}})),
            "快速查看仅支持不超过 1 MB 的文件，请下载后编辑");
  // 420 is 0644 in decimal. The listing had no permissions for this entry, so they come from a
  // request of their own.
  EXPECT_EQ(harness_.call("get_remote_permissions", {{"sessionId", id}, {"path", "/srv/plain"}}).value, 420);
  // When the server answers with several names the first one is used, and an answer without names
  // is an error.
  EXPECT_EQ(harness_.call("resolve_remote_path", {{"sessionId", id}, {"path", "many"}}).value, "/first");
  EXPECT_EQ(error_text(harness_.call("resolve_remote_path", {{"sessionId", id}, {"path", "none"}})), "SFTP 错误：no file");
}

TEST_F(ScriptedSftpTest, ADownloadWhoseReadsFailTakesBackTheFileItCreated) {
  Sshd server("", scripted("relay failing-reads"));
  const std::string id = connect(server);
  ScratchDir work("sftp-failing-reads");
  write_text(work.path() / "source.bin", "content");
  chown_to_test_user(work.path());
  const std::string target = (work.path() / "copy.bin").string();
  const Reply copied = harness_.call("download_file", {{"sessionId", id},
                                                       {"remotePath", (work.path() / "source.bin").string()},
                                                       {"localPath", target}});
  // Failed remote reads are reported under the local file prefix, as failed writes of an upload
  // are.
  EXPECT_EQ(error_text(copied), "本地文件错误：Failure: Failure");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

TEST_F(ScriptedSftpTest, ASilentServerFailsTheStartAfterTenSecondsAndTheNextUseTriesAgain) {
  Sshd server("", scripted("silent"));
  const std::string id = connect(server);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_text(harness_.call("list_directory", {{"sessionId", id}, {"path", "/"}})), "SFTP 错误：Timeout");
  const auto waited = std::chrono::steady_clock::now() - started;
  // Half a second of slack below the ten-second limit. The upper bound would be reached if one
  // command waited through two starts.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(20));
  auto stored = *harness_.state().sessions.get(id);
  // An empty slot is what makes the next use start a client again.
  auto slot = run_on(harness_.state().runtime, stored->sftp.lock());
  EXPECT_EQ(*slot, nullptr);
}

TEST_F(ScriptedSftpTest, ARequestWithoutAnswerTimesOutAndALateUseStillWorks) {
  Sshd server("", scripted("mute"));
  // Starting succeeds in this mode and only later requests go unanswered, so the short limit keeps
  // the test quick.
  auto client = own_client(server, std::chrono::milliseconds(700));
  ASSERT_TRUE(client) << last_start_error_;
  const auto started = std::chrono::steady_clock::now();
  auto attributes = run_on(harness_.state().runtime, client->stat("/x"));
  ASSERT_FALSE(attributes);
  EXPECT_EQ(attributes.error().text, "Timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(650));
  // Timing out breaks nothing: the next request waits its own turn.
  auto second = run_on(harness_.state().runtime, client->stat("/y"));
  // The second request gets its own timeout; a broken client would repeat an earlier stream error
  // instead.
  EXPECT_EQ(second.error().text, "Timeout");
}

TEST_F(ScriptedSftpTest, AListingEndsOnlyAtTheEndOfFileAndWithinItsBound) {
  struct Case {
    const char* mode;
    std::string error;
  };
  // One server never ends its listing and is stopped by the entry limit, which the message takes
  // from the constant. The other sends a read reply with no names, which must be an error and not
  // the end of the listing.
  const Case cases[] = {
      {"endless", "SFTP 错误：Limit exceeded: a directory of more than " +
                      std::to_string(sftp::kSftpDirectoryEntryLimit) + " entries"},
      {"nameless", "SFTP 错误：I/O: a directory read answered no names"},
  };
  for (const Case& c : cases) {
    // The mode is fixed when the server starts, so each case needs its own server, and a fresh
    // harness keeps the sessions apart.
    Sshd server("", scripted(c.mode));
    SessionHarness harness;
    const std::string id = harness.connect_with_password(server);
    EXPECT_EQ(error_text(harness.call("list_directory", {{"sessionId", id}, {"path", "/srv"}})), c.error) << c.mode;
    // The listing gave up its handle, not the client.
    EXPECT_EQ(harness.call("get_remote_permissions", {{"sessionId", id}, {"path", "/srv/plain"}}).value, 420) << c.mode;
  }
}

TEST_F(ScriptedSftpTest, AClientWhoseStreamBrokeIsReplacedOnTheNextUse) {
  // A renewed client talks to a new server process, so the mark that the long reply has been sent
  // is kept in a file. The directory belongs to the test user because that process runs under this
  // account.
  ScratchDir marks("sftp-marks");
  chown_to_test_user(marks.path());
  Sshd server("", scripted("overlong-once") + " " + (marks.path() / "broken").string());
  const std::string id = connect(server);
  const Reply first = harness_.call("get_remote_permissions", {{"sessionId", id}, {"path", "/srv/plain"}});
  EXPECT_EQ(error_text(first).rfind("SFTP 错误：I/O: reply of 268435456 bytes", 0), 0u) << error_text(first);
  auto session = *harness_.state().sessions.get(id);
  // Copies the pointer out while the slot is locked and lets the lock go on return. A lock held on
  // here would keep the next command waiting for the slot.
  const auto stored_client = [&] { return *run_on(harness_.state().runtime, session->sftp.lock()); };
  const std::shared_ptr<sftp::SftpClient> broken = stored_client();
  // The broken client is still in the slot after the failure; it is replaced when the next command
  // asks for one.
  ASSERT_TRUE(broken && broken->broken());

  EXPECT_EQ(harness_.call("get_remote_permissions", {{"sessionId", id}, {"path", "/srv/plain"}}).value, 420);
  const std::shared_ptr<sftp::SftpClient> renewed = stored_client();
  // Holding the old client keeps its address from being reused, so different pointers really mean
  // different clients.
  EXPECT_NE(renewed, broken);
  EXPECT_FALSE(renewed->broken());
}

TEST_F(ScriptedSftpTest, AnOverlongReplyBreaksTheClientForEveryRequest) {
  Sshd server("", scripted("overlong"));
  auto client = own_client(server, std::chrono::seconds(5));
  ASSERT_TRUE(client) << last_start_error_;
  auto first = run_on(harness_.state().runtime, client->stat("/x"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text.rfind("I/O: reply of 268435456 bytes", 0), 0u) << first.error().text;
  // The break is remembered: the second request fails with the first error's text, not with a
  // timeout, since a reply stream that has lost its place cannot be read on.
  auto later = run_on(harness_.state().runtime, client->stat("/y"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text, first.error().text);
}

}  // namespace
}  // namespace velkanter::ssh_testing
