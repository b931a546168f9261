// The trusted host keys: reading known_hosts at start-up, looking servers up
// and remembering new keys with a rewrite of the file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_keys/known_host_store.hpp"
#include "test_files.hpp"

namespace velkanter {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

// "type base64" of a key made by ssh-keygen, without its comment.
std::string make_public_key(const fs::path& directory, const std::string& name, const std::string& type) {
  const fs::path key = directory / name;
  const std::string command = "ssh-keygen -q -t " + type + " -N '' -C 'made for test' -f '" + key.string() +
                              "' >/dev/null 2>&1 </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::string line = read_file(key.string() + ".pub");
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

std::string base64_of(const std::string& key_text) { return key_text.substr(key_text.find(' ') + 1); }

class KnownHosts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/velkanter-known-hosts-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    keys_directory_ = pattern;
    ed25519_ = make_public_key(keys_directory_, "first", "ed25519");
    other_ed25519_ = make_public_key(keys_directory_, "second", "ed25519");
    ecdsa_ = make_public_key(keys_directory_, "third", "ecdsa");
  }
  static void TearDownTestSuite() { fs::remove_all(keys_directory_); }

  void SetUp() override {
    char pattern[] = "/tmp/velkanter-known-hosts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    path_ = directory_ / "known_hosts";
  }
  void TearDown() override { fs::remove_all(directory_); }

  host_keys::KnownHostStore store_from_file() {
    auto loaded = host_keys::load_known_hosts(path_);
    EXPECT_TRUE(loaded) << display_app_error(loaded.error());
    return host_keys::KnownHostStore(path_, loaded ? std::move(loaded).value() : host_keys::KnownHostEntries{});
  }

  static fs::path keys_directory_;
  static std::string ed25519_;
  static std::string other_ed25519_;
  static std::string ecdsa_;
  fs::path directory_;
  fs::path path_;
};

fs::path KnownHosts::keys_directory_;
std::string KnownHosts::ed25519_;
std::string KnownHosts::other_ed25519_;
std::string KnownHosts::ecdsa_;

TEST(KnownHostKey, PortAndHostForms) {
  EXPECT_EQ(host_keys::known_host_key("server1", 22), "server1");
  EXPECT_EQ(host_keys::known_host_key("server1", 2222), "[server1]:2222");
  EXPECT_EQ(host_keys::known_host_key("::1", 2200), "[::1]:2200");
  EXPECT_EQ(host_keys::known_host_key("::1", 22), "::1");
  EXPECT_EQ(host_keys::known_host_key("10.0.0.5", 2222), "[10.0.0.5]:2222");
  EXPECT_EQ(host_keys::known_host_key("Server1", 1), "[Server1]:1");
}

TEST_F(KnownHosts, LoadsEntriesAndKeepsCommentsAsPartOfTheKey) {
  write_file(path_, "\n# trusted servers\n   server1 " + ed25519_ +
                        "\r\n"
                        "[server2]:2222  ssh-ed25519\t" +
                        base64_of(other_ed25519_) +
                        "   my laptop  key\n"
                        "\t\n"
                        "dup " +
                        ed25519_ + "\ndup " + ecdsa_ + "\nServer1 " + ecdsa_);
  auto loaded = host_keys::load_known_hosts(path_);
  ASSERT_TRUE(loaded) << display_app_error(loaded.error());
  const host_keys::KnownHostEntries expected = {
      {"server1", ed25519_},
      {"[server2]:2222", other_ed25519_ + " my laptop key"},
      {"dup", ecdsa_},
      {"Server1", ecdsa_},
  };
  EXPECT_EQ(*loaded, expected);
}

TEST_F(KnownHosts, MissingFileIsAnEmptyStoreAndIsNotCreated) {
  auto loaded = host_keys::load_known_hosts(path_);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(KnownHosts, InvalidLinesNameTheirLineNumber) {
  const std::string ed_blob = base64_of(ed25519_);
  struct Case {
    std::string content;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"\n# comment\nserver1\n", "known_hosts 第 3 行无效："},
      {"server1 " + ed25519_ + "\nserver2 " + ed25519_.substr(0, 40) + "\n", "known_hosts 第 2 行无效："},
      {"server1 ssh-foo " + ed_blob + "\n", "known_hosts 第 1 行无效：unknown key type `ssh-foo`"},
      {"server1 ssh-rsa " + ed_blob + "\n", "known_hosts 第 1 行无效："},
      {"server1 ssh-ed25519 !!!!\n", "known_hosts 第 1 行无效："},
      {"server1 ecdsa-sha2-nistp384 " + base64_of(ecdsa_) + "\n", "known_hosts 第 1 行无效：key type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(path_, c.content);
    auto loaded = host_keys::load_known_hosts(path_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Storage);
    EXPECT_EQ(loaded.error().text().substr(0, c.prefix.size()), c.prefix) << loaded.error().text();
  }
}

TEST_F(KnownHosts, TextThatIsNotUtf8IsAStorageError) {
  write_file(path_, "caf\xe9 " + ed25519_ + "\n");
  auto loaded = host_keys::load_known_hosts(path_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Storage);
}

TEST_F(KnownHosts, RememberRewritesTheWholeFile) {
  write_file(path_, "# kept only until the first rewrite\n\nserver1 " + ed25519_ + " old laptop\n");
  host_keys::KnownHostStore store = store_from_file();

  ASSERT_TRUE(remember_host_key(store, "::1", 2200, ecdsa_));
  // A replaced key loses the comment the file had given it.
  ASSERT_TRUE(remember_host_key(store, "server1", 22, other_ed25519_ + " a comment"));

  EXPECT_EQ(lookup_known_host(store, "server1", 22), other_ed25519_);
  EXPECT_EQ(lookup_known_host(store, "::1", 2200), ecdsa_);
  EXPECT_EQ(lookup_known_host(store, "::1", 22), std::nullopt);
  EXPECT_EQ(lookup_known_host(store, "SERVER1", 22), std::nullopt);

  const std::string content = read_file(path_);
  EXPECT_EQ(content, "[::1]:2200 " + ecdsa_ + "\nserver1 " + other_ed25519_ + "\n");
  EXPECT_TRUE(testing_support::entries_named_like(directory_, "known_hosts.tmp").empty());
  auto reloaded = host_keys::load_known_hosts(path_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(*reloaded, store.entries());
}

TEST_F(KnownHosts, UnparsableKeyChangesNothing) {
  host_keys::KnownHostStore store = store_from_file();
  auto remembered = remember_host_key(store, "server1", 22, "ssh-ed25519 AAAA");
  ASSERT_FALSE(remembered);
  EXPECT_EQ(remembered.error().kind(), ErrorKind::Validation);
  EXPECT_TRUE(remembered.error().text().starts_with("主机公钥无效：")) << remembered.error().text();
  EXPECT_TRUE(store.entries().empty());
  EXPECT_FALSE(fs::exists(path_));
}

// Hosts whose entry would not read back as itself: written as they are they
// would add lines, be read as a comment, or make the file unloadable.
TEST_F(KnownHosts, HostsThatWouldCorruptTheFileAreRefused) {
  struct Case {
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"", 22},
      {"evil\n[other]:22", 22},
      {"evil\r", 22},
      {"two words", 2222},
      {"tab\there", 22},
      {"#commented", 22},
      {"bell\x07", 22},
      {"del\x7f", 22},
      {"next\xc2\x85line", 22},
      {"c1\xc2\x9b", 22},
      {"no\xc2\xa0" "break", 22},
      {"line\xe2\x80\xa8sep", 22},
      {"bad\xff", 22},
  };
  host_keys::KnownHostStore store = store_from_file();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto remembered = remember_host_key(store, c.host, c.port, ed25519_);
    ASSERT_FALSE(remembered);
    EXPECT_EQ(remembered.error(), AppError::validation("主机地址无效，无法记住主机密钥"));
  }
  EXPECT_TRUE(store.entries().empty());
  EXPECT_FALSE(fs::exists(path_));

  // Brackets make a leading "#" harmless, and other text is not refused.
  ASSERT_TRUE(remember_host_key(store, "#odd", 2222, ed25519_));
  ASSERT_TRUE(remember_host_key(store, "服务器.example", 22, ed25519_));
  auto reloaded = host_keys::load_known_hosts(path_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(*reloaded, store.entries());
}

TEST_F(KnownHosts, FailedWriteKeepsTheEntryInMemoryAndTheFileAsItWas) {
  write_file(path_, "server1 " + ed25519_ + "\n");
  host_keys::KnownHostStore store = store_from_file();
  // A directory in the way of the file makes the move fail.
  fs::remove(path_);
  fs::create_directories(path_ / "inside");
  auto remembered = remember_host_key(store, "server2", 22, ecdsa_);
  ASSERT_FALSE(remembered);
  EXPECT_EQ(remembered.error(), AppError::storage("Is a directory (os error 21)"));
  EXPECT_EQ(lookup_known_host(store, "server2", 22), ecdsa_);
  EXPECT_TRUE(fs::is_directory(path_ / "inside"));
}

TEST_F(KnownHosts, ConcurrentRemembersLeaveTheFileEqualToTheMap) {
  host_keys::KnownHostStore store = store_from_file();
  std::vector<std::thread> threads;
  for (int worker = 0; worker < 3; ++worker) {
    threads.emplace_back([&store, worker] {
      for (std::uint16_t port = 1; port <= 8; ++port) {
        const std::string& key = port % 2 == 0 ? ed25519_ : ecdsa_;
        EXPECT_TRUE(remember_host_key(store, "host" + std::to_string(worker), port, key));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto reloaded = host_keys::load_known_hosts(path_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->size(), 24u);
  EXPECT_EQ(*reloaded, store.entries());
}

// Two processes (the window and velkanter-invoke) each loaded the file at
// their start; each rewrote it from its own copy and dropped the keys the
// other had remembered since.
TEST_F(KnownHosts, RemembersFromTwoProcessesAreAllKept) {
  constexpr int kProcesses = 2;
  constexpr int kHostsEach = 40;
  write_file(path_, "before " + ed25519_ + "\n");
  host_keys::KnownHostStore window = store_from_file();
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  for (int process = 0; process < kProcesses; ++process) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(start[1]);
      host_keys::KnownHostStore own = store_from_file();
      char released = 0;
      (void)::read(start[0], &released, 1);
      bool all_remembered = true;
      for (int index = 0; index < kHostsEach; ++index) {
        const std::string host = "p" + std::to_string(process) + "-" + std::to_string(index);
        all_remembered = remember_host_key(own, host, 22, process == 0 ? ecdsa_ : other_ed25519_) && all_remembered;
      }
      ::_exit(all_remembered ? 0 : 1);
    }
    writers.push_back(writer);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // The window, whose copy is older than all of that, remembers one more.
  ASSERT_TRUE(remember_host_key(window, "window", 2222, ecdsa_));
  auto saved = host_keys::load_known_hosts(path_);
  ASSERT_TRUE(saved) << display_app_error(saved.error());
  host_keys::KnownHostEntries expected{{"before", ed25519_}, {"[window]:2222", ecdsa_}};
  for (int process = 0; process < kProcesses; ++process) {
    for (int index = 0; index < kHostsEach; ++index) {
      expected["p" + std::to_string(process) + "-" + std::to_string(index)] = process == 0 ? ecdsa_ : other_ed25519_;
    }
  }
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(window.entries(), expected);
  EXPECT_EQ(lookup_known_host(window, "p1-0", 22), other_ed25519_);
  EXPECT_TRUE(testing_support::entries_named_like(directory_, "known_hosts.tmp").empty());
}

// A line made invalid by hand while the program runs is not overwritten: the
// remember fails as the start-up would, and the file stays as it is.
TEST_F(KnownHosts, RememberOverAnInvalidFileLeavesItAlone) {
  host_keys::KnownHostStore store = store_from_file();
  const std::string edited = "server1 " + ed25519_ + "\nserver2 not-a-key\n";
  write_file(path_, edited);
  auto remembered = remember_host_key(store, "server3", 22, ecdsa_);
  ASSERT_FALSE(remembered);
  EXPECT_EQ(remembered.error().kind(), ErrorKind::Storage);
  EXPECT_TRUE(remembered.error().text().starts_with("known_hosts 第 2 行无效：")) << remembered.error().text();
  EXPECT_EQ(read_file(path_), edited);
  EXPECT_EQ(lookup_known_host(store, "server3", 22), ecdsa_);
}

}  // namespace
}  // namespace velkanter
