/*
 * Exercises the store's file writes: JSON documents replaced through a temporary with a backup of
 * the previous version, a plain rename over a target, and logs and exports written to a chosen
 * path. Each test makes real calls in a scratch directory and then checks what is on disk: bytes,
 * modes and leftover names. Failures come from real obstacles, such as a directory in the way,
 * missing permissions, a file size limit or a killed process. The AtomicWrite fixture numbers its
 * saves, so a file's content tells which save it came from.
 */
#include "store/atomic_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "store/bundle.hpp"
#include "store/connections.hpp"
#include "store/workbench.hpp"

namespace velkanter::store {
namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::ScratchDirectory;
using testing_support::write_file;

TEST(ExtensionReplaced, Table) {
  struct Case {
    fs::path path;
    const char* extension;
    fs::path expected;
  };
  // What follows the last dot of the file name is replaced, so a suffix is added to
  // "connections.json" by passing "json.tmp", while "archive.tar.gz" with "tmp" loses its "gz". A
  // leading dot starts no extension, a trailing dot ends in an empty one, and dots in directory
  // names do not count.
  const std::vector<Case> cases{
      {"/d/connections.json", "json.tmp", "/d/connections.json.tmp"},
      {"/d/workbench.json", "json.backup", "/d/workbench.json.backup"},
      {"/d/known_hosts", "tmp", "/d/known_hosts.tmp"},
      {"/d/archive.tar.gz", "tmp", "/d/archive.tar.tmp"},
      {"/d/.hidden", "tmp", "/d/.hidden.tmp"},
      {"/d/trailing.", "tmp", "/d/trailing.tmp"},
      {"/dir.d/plain", "tmp", "/dir.d/plain.tmp"},
      {"workbench.json", "json.tmp", "workbench.json.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(with_extension_replaced(c.path, c.extension), c.expected);
  }
}

// ---- the pretty form ----

TEST(PrettyForm, ByteForByte) {
  json::Json document = json::Json::object();
  document["schema_version"] = 1;
  document["empty_list"] = json::Json::array();
  document["empty_map"] = json::Json::object();
  document["text"] = "q\" b\\ s/ \b\f\n\r\t \x01\x1f 中文";
  document["absent"] = nullptr;
  document["flag"] = false;
  // The JSON library reads a braced list as an object when each element is a pair starting with a
  // string, and otherwise as an array. So "list" becomes an array and "inner" an object.
  document["nested"] = {{"list", {1, "two", json::Json::object()}}, {"inner", {{"k", -5}}}};
  ScratchDirectory scratch("pretty");
  const fs::path target = scratch / "workbench.json";
  ASSERT_TRUE(write_json_atomically(target, document).has_value());
  // Keys are expected in the order they were inserted, not sorted, and no newline follows the last
  // brace.
  const std::string expected =
      "{\n"
      "  \"schema_version\": 1,\n"
      "  \"empty_list\": [],\n"
      "  \"empty_map\": {},\n"
      "  \"text\": \"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f 中文\",\n"
      "  \"absent\": null,\n"
      "  \"flag\": false,\n"
      "  \"nested\": {\n"
      "    \"list\": [\n"
      "      1,\n"
      "      \"two\",\n"
      "      {}\n"
      "    ],\n"
      "    \"inner\": {\n"
      "      \"k\": -5\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_file(target), expected);
}

TEST(PrettyForm, OnlyAnEmptyListIsThreeLines) {
  ScratchDirectory scratch("pretty");
  const fs::path target = scratch / "connections.json";
  ASSERT_TRUE(write_json_atomically(target, {{"connections", json::Json::array()}}).has_value());
  EXPECT_EQ(read_file(target), "{\n  \"connections\": []\n}");
}

TEST(PrettyForm, UnrenderableDocumentTouchesNoFile) {
  ScratchDirectory scratch("pretty");
  const fs::path target = scratch / "workbench.json";
  write_file(target, "previous");
  // The byte 0xff never occurs in UTF-8, so the document cannot be rendered.
  auto written = write_json_atomically(target, {{"text", "\xff\xfe not UTF-8"}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(read_file(target), "previous");
  // One entry means that neither a temporary nor a backup was made: rendering has to succeed
  // before the directory is touched.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

// ---- write_json_atomically outcomes ----

class AtomicWrite : public ::testing::Test {
 protected:
  AppResult<void> save(int version) {
    return write_json_atomically(target_, {{"version", version}});
  }
  static std::string saved_bytes(int version) {
    return "{\n  \"version\": " + std::to_string(version) + "\n}";
  }
  // Each save writes a temporary of its own, "connections.json.tmp.<random>".
  std::vector<fs::path> temporaries() const {
    return testing_support::entries_named_like(scratch_.path(), "connections.json.tmp");
  }
  // The one temporary a failed save left; empty when there is not exactly one.
  std::string left_temporary() const {
    const auto found = temporaries();
    // An empty string never equals saved_bytes(), so a test comparing the two also fails when
    // several temporaries are left.
    return found.size() == 1 ? read_file(found.front()) : std::string();
  }

  ScratchDirectory scratch_{"atomic"};
  // Both paths are built from scratch_, which must therefore stay declared before them.
  fs::path target_ = scratch_ / "connections.json";
  fs::path backup_ = scratch_ / "connections.json.backup";
};

TEST_F(AtomicWrite, FirstSaveCreatesOnlyTheTargetOwnerOnly) {
  ASSERT_TRUE(save(1).has_value());
  EXPECT_EQ(read_file(target_), saved_bytes(1));
  EXPECT_TRUE(temporaries().empty());
  EXPECT_FALSE(fs::exists(backup_));
  EXPECT_EQ(mode_of(target_), 0600u);
}

TEST_F(AtomicWrite, SecondSaveKeepsTheFirstAsBackup) {
  ASSERT_TRUE(save(1).has_value());
  ASSERT_TRUE(save(2).has_value());
  EXPECT_EQ(read_file(target_), saved_bytes(2));
  EXPECT_EQ(read_file(backup_), saved_bytes(1));
  EXPECT_EQ(mode_of(backup_), 0600u);
  EXPECT_EQ(mode_of(target_), 0600u);
  // The backup goes back one version only: after the third save it holds version 2, and version 1
  // is gone.
  ASSERT_TRUE(save(3).has_value());
  EXPECT_EQ(read_file(backup_), saved_bytes(2));
}

// With no target yet there is nothing to back up, so an existing backup must not be removed or
// overwritten.
TEST_F(AtomicWrite, FirstSaveLeavesAnOlderBackupAlone) {
  write_file(backup_, "older backup");
  ASSERT_TRUE(save(1).has_value());
  EXPECT_EQ(read_file(backup_), "older backup");
}

// A leftover under the name earlier versions used, even a directory there,
// is no obstacle: the start-up removes such files.
TEST_F(AtomicWrite, LeftoversUnderTheOldNameAreNoObstacle) {
  write_file(scratch_ / "connections.json.tmp", std::string(4096, 'x'));
  ASSERT_TRUE(save(1).has_value());
  EXPECT_EQ(read_file(target_), saved_bytes(1));
  fs::remove(scratch_ / "connections.json.tmp");
  fs::create_directory(scratch_ / "connections.json.tmp");
  ASSERT_TRUE(save(2).has_value());
  EXPECT_EQ(read_file(target_), saved_bytes(2));
  // Only the directory planted above is left; the save's own temporary, which has a longer name,
  // is gone.
  EXPECT_EQ(temporaries(), std::vector<fs::path>{scratch_ / "connections.json.tmp"});
}

// Writers that shared one temporary renamed each other's bytes, or found it
// gone (ENOENT) when another had renamed it first.
TEST_F(AtomicWrite, ConcurrentSavesEachLandWhole) {
  constexpr int kWriters = 4;
  constexpr int kSaves = 40;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      for (int round = 0; round < kSaves; ++round) {
        // The number holds writer and round: writer 2 in round 39 saves 2039. This needs kSaves to
        // stay at 1000 or below. The padding makes each write longer, so that the writers overlap
        // more.
        if (!write_json_atomically(target_, {{"version", writer * 1000 + round},
                                             {"padding", std::string(8192, 'p')}})) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  // Parsing without exceptions gives a discarded value for torn text, which the next line reports
  // as a failure.
  const auto saved = json::Json::parse(read_file(target_), nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  // Each writer saves in turn, so whichever replaces the file last does so with its own final
  // round, 39. Which writer that is depends on timing.
  EXPECT_EQ(saved.at("version").get<int>() % 1000, kSaves - 1);
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(AtomicWrite, BackupPathIsADirectory) {
  ASSERT_TRUE(save(1).has_value());
  fs::create_directory(backup_);
  auto written = save(2);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), AppError::storage("Is a directory (os error 21)"));
  EXPECT_EQ(read_file(target_), saved_bytes(1));
  // The backup is made before the target is replaced. When it fails, the old version stays in
  // place and the new bytes remain in the temporary.
  EXPECT_EQ(left_temporary(), saved_bytes(2));
  EXPECT_TRUE(fs::is_directory(backup_));
}

// A directory cannot be replaced by a file. Its contents must survive, no backup may appear, and
// the new bytes stay in the temporary.
TEST_F(AtomicWrite, TargetIsADirectory) {
  fs::create_directory(target_);
  write_file(target_ / "inside", "kept");
  auto written = save(1);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(read_file(target_ / "inside"), "kept");
  EXPECT_EQ(left_temporary(), saved_bytes(1));
  EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(AtomicWrite, UnwritableDirectoryFailsBeforeAnyFileChanges) {
  ASSERT_TRUE(save(1).has_value());
  ASSERT_TRUE(save(2).has_value());
  // Permission bits do not hold root back, so the save runs without privileges. The lambda only
  // answers whether the expected error came; the files are checked afterwards.
  const bool failed_as_expected = testing_support::run_unprivileged(scratch_.path(), [&] {
    // Read and execute without write: existing files can be reached but no new one can be created,
    // so the save fails at its temporary, before the backup or the target.
    fs::permissions(scratch_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto written = save(3);
    // Restored before returning, whatever the save answered, so that the directory can be used
    // again.
    fs::permissions(scratch_.path(), fs::perms::owner_all);
    return !written.has_value() &&
           written.error() == AppError::storage("Permission denied (os error 13)");
  });
  EXPECT_TRUE(failed_as_expected);
  EXPECT_EQ(read_file(target_), saved_bytes(2));
  EXPECT_EQ(read_file(backup_), saved_bytes(1));
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(AtomicWrite, UnwritableBackupFailsAndKeepsTheTarget) {
  ASSERT_TRUE(save(1).has_value());
  write_file(backup_, "read-only backup");
  const bool failed_as_expected = testing_support::run_unprivileged(scratch_.path(), [&] {
    // Renaming over a read-only file needs write access only to its directory and would succeed,
    // so this test fails if the backup step is turned into a rename.
    fs::permissions(backup_, fs::perms::owner_read);
    auto written = save(2);
    return !written.has_value() &&
           written.error() == AppError::storage("Permission denied (os error 13)");
  });
  EXPECT_TRUE(failed_as_expected);
  EXPECT_EQ(read_file(target_), saved_bytes(1));
  EXPECT_EQ(left_temporary(), saved_bytes(2));
  EXPECT_EQ(read_file(backup_), "read-only backup");
}

// ---- replace_file ----

TEST(ReplaceFile, MovesOverAnExistingTarget) {
  ScratchDirectory scratch("replace");
  write_file(scratch / "known_hosts", "old");
  write_file(scratch / "known_hosts.tmp", "new");
  ASSERT_TRUE(replace_file(scratch / "known_hosts.tmp", scratch / "known_hosts").has_value());
  EXPECT_EQ(read_file(scratch / "known_hosts"), "new");
  EXPECT_FALSE(fs::exists(scratch / "known_hosts.tmp"));
}

TEST(ReplaceFile, Failures) {
  ScratchDirectory scratch("replace");
  auto missing = replace_file(scratch / "absent.tmp", scratch / "known_hosts");
  ASSERT_FALSE(missing.has_value());
  // The displayed text puts a prefix for the kind of error before the system's message: this one
  // for storage, another for the io errors of save_text_log.
  EXPECT_EQ(display_app_error(missing.error()), "本地存储错误：No such file or directory (os error 2)");

  // The target is a directory with content. The rename must fail and leave both the directory and
  // the source file as they were.
  fs::create_directories(scratch / "known_hosts" / "inside");
  write_file(scratch / "known_hosts.tmp", "new");
  auto onto_directory = replace_file(scratch / "known_hosts.tmp", scratch / "known_hosts");
  ASSERT_FALSE(onto_directory.has_value());
  EXPECT_EQ(onto_directory.error(), AppError::storage("Is a directory (os error 21)"));
  EXPECT_EQ(read_file(scratch / "known_hosts.tmp"), "new");
  EXPECT_TRUE(fs::is_directory(scratch / "known_hosts" / "inside"));
}

// ---- plain writes ----

TEST(SaveTextLog, AnswersTheByteCount) {
  ScratchDirectory scratch("log");
  const fs::path log = scratch / "session.log";
  struct Case {
    std::string content;
    std::uint64_t bytes;
  };
  write_file(log, std::string(100, 'x'));  // a longer file is truncated first
  // The count is in bytes, not characters: the two Chinese characters take three bytes each in
  // UTF-8, so 6. The last case passes its length because the literal would otherwise end at the
  // null byte after "b"; it also shows that "\r\n" is not converted.
  for (const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"中文", 6}, Case{std::string("a\r\nb\0c", 6), 6}}) {
    SCOPED_TRACE(c.content);
    auto saved = save_text_log(log, c.content);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, c.bytes);
    EXPECT_EQ(read_file(log), c.content);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

// Logs hold session output: whatever the umask allows others, a new log is
// the owner's alone. An existing file keeps the mode its owner gave it.
TEST(SaveTextLog, NewLogsAreTheOwnersAlone) {
  ScratchDirectory scratch("log");
  // Under this umask a file created with the usual 0666 would get 0644, so 0600 appears only if it
  // is asked for. The umask belongs to the whole process and is put back before the assertions,
  // which may leave the test early.
  const mode_t umask_before = ::umask(022);
  auto saved = save_text_log(scratch / "new.log", "secret output");
  write_file(scratch / "shared.log", "");
  fs::permissions(scratch / "shared.log", static_cast<fs::perms>(0644));
  auto rewritten = save_text_log(scratch / "shared.log", "shared output");
  ::umask(umask_before);
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(mode_of(scratch / "new.log"), 0600u);
  EXPECT_EQ(mode_of(scratch / "shared.log"), 0644u);
}

// Unlike the instance lock, which creates its directory, saving a log must not create the folder
// it was pointed to.
TEST(SaveTextLog, MissingFolderIsAnIoErrorAndNotCreated) {
  ScratchDirectory scratch("log");
  auto saved = save_text_log(scratch / "no-such-folder" / "session.log", "abc");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(display_app_error(saved.error()), "本地文件错误：No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(scratch / "no-such-folder"));
}

TEST(SaveTextLog, DirectoryInTheWayIsAnIoError) {
  ScratchDirectory scratch("log");
  fs::create_directory(scratch / "session.log");
  auto saved = save_text_log(scratch / "session.log", "abc");
  ASSERT_FALSE(saved.has_value());
  // The same system error that replace_file reports as a storage error is an io error here.
  EXPECT_EQ(saved.error(), AppError::io("Is a directory (os error 21)"));
}

// A write that fails halfway (here past the file size the process may
// write, as on a full disk) truncated the file the user chose and left half
// of the new text in it. The earlier file now stays whole, and no temporary
// is left beside it.
TEST(PlainWrites, AFailedWriteLeavesTheEarlierFileWhole) {
  ScratchDirectory scratch("plain");
  const fs::path connections = scratch / "connections.json";
  const fs::path workbench = scratch / "workbench.json";
  std::vector<ConnectionProfile> profiles;
  for (int index = 0; index < 50; ++index) {
    profiles.push_back({"id-" + std::to_string(index), "server " + std::to_string(index), "host.example", 22,
                        "root", AuthMethod::Password, std::nullopt, index});
  }
  // Written before the limit applies, so only the export itself can run into it. Fifty profiles
  // make its output larger than 1024 bytes.
  ASSERT_TRUE(write_database(connections, {1, std::move(profiles)}));
  constexpr rlim_t kFileSizeLimit = 1024;
  struct Case {
    const char* name;
    std::function<AppResult<void>(const fs::path&)> write;
  };
  const Case cases[] = {
      {"save_text_log",
       [](const fs::path& path) -> AppResult<void> {
         // Writes 4096 bytes, four times the limit. The byte count in the answer is dropped so
         // that both writers fit the one signature in Case.
         auto saved = save_text_log(path, std::string(4 * kFileSizeLimit, 'n'));
         if (!saved) return fail(saved.error());
         return {};
       }},
      {"export_connections",
       [&](const fs::path& path) -> AppResult<void> {
         auto exported = export_connections(connections, workbench, path);
         if (!exported) return fail(exported.error());
         return {};
       }},
  };
  const std::string earlier = "the earlier file, which must stay whole\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so listing everything in it shows any temporary left
    // beside the target.
    const fs::path chosen = scratch / c.name;
    fs::create_directory(chosen);
    const fs::path target = chosen / "chosen.txt";
    write_file(target, earlier);
    // Neither the 0600 of a new log nor the usual 0644, so a file that was recreated without
    // taking over the mode is noticed.
    fs::permissions(target, static_cast<fs::perms>(0640));
    const bool failed_as_expected = testing_support::run_with_file_size_limit(kFileSizeLimit, [&] {
      auto written = c.write(target);
      // Error 27 is EFBIG, what a write past the process's file size limit gives.
      return !written && written.error() == AppError::io("File too large (os error 27)");
    });
    EXPECT_TRUE(failed_as_expected);
    EXPECT_EQ(read_file(target), earlier);
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(testing_support::entries_named_like(chosen, ""), std::vector<fs::path>{target});
    // Without the limit the same write replaces the file, keeping its mode.
    ASSERT_TRUE(c.write(target));
    // Shows that the failure above came from the limit alone and that the writer does replace the
    // file otherwise.
    EXPECT_NE(read_file(target), earlier);
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(testing_support::entries_named_like(chosen, ""), std::vector<fs::path>{target});
  }
}

// ---- crash safety ----

WorkbenchState state_with(const std::string& language, const std::string& command) {
  WorkbenchState state = default_workbench_state();
  state.settings.language = language;
  // A few hundred kilobytes, so that a kill often lands inside a write.
  for (int index = 0; index < 600; ++index) {
    state.history.push_back(HistoryEntry{"h" + std::to_string(index), command, index, "srv", "名称",
                                         "10.0.0.1", "ok"});
  }
  return state;
}

TEST(WorkbenchCrash, KilledWriterLeavesOldOrNewWholeFile) {
  ScratchDirectory scratch("crash");
  const fs::path path = scratch / "workbench.json";
  // The states differ in language, command text and size: the commands alone take 180,000 bytes in
  // the first and 120,000 in the second. A truncated file or a mixture of the two therefore equals
  // neither.
  const WorkbenchState first = state_with("zh-CN", std::string(300, 'a'));
  const WorkbenchState second = state_with("en-US", std::string(200, 'b'));
  // A whole file exists before the first kill, so loading finds one even if a writer dies before
  // finishing anything.
  ASSERT_TRUE(write_workbench(path, first).has_value());

  // The fixed seed repeats the same delays in each run, from 0 to 6000 microseconds. Where a kill
  // lands in the write still depends on scheduling.
  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  for (int kill_number = 0; kill_number < 30; ++kill_number) {
    SCOPED_TRACE(kill_number);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Even rounds begin with the second state and odd ones with the first. The loop has no end,
      // so the child never returns into the test framework; only the signal stops it.
      for (bool flip = (kill_number % 2) == 0;; flip = !flip) {
        (void)write_workbench(path, flip ? second : first);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    // The writer must be gone before the file is loaded, or it could still be replacing it during
    // the check.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // Fails if the child ended in some way other than by a signal.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto loaded = load_workbench(path);
    ASSERT_TRUE(loaded.has_value()) << display_app_error(loaded.error());
    // Either version is right, since the kill may come before or after the replacement.
    // Temporaries left by killed writers are not checked.
    EXPECT_TRUE(*loaded == first || *loaded == second);
  }
}

}  // namespace
}  // namespace velkanter::store
