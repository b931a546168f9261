/*
 * Exercises the lock that admits one instance per directory and the socket through which a later
 * start asks the first one to show itself. The lock tests call acquire_single_instance on a
 * scratch directory and inspect the Acquisition they get back. The hand-over tests start a
 * PrimaryInstanceListener there and reach it through hand_over_to_primary or with raw bytes, while
 * ShowCounter takes the callback and lets the test wait for it. Lock and listener work without
 * each other, so most tests set up only one; the last two run the real executable against a held
 * lock, with and without a listener.
 */
#include "single_instance/single_instance.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace velkanter::single_instance {
namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::ScratchDirectory;
using testing_support::write_file;

// Counts the show requests that reached the first instance.
class ShowCounter {
 public:
  // The function keeps a bare pointer to the counter, so the counter must outlive the listener.
  // The tests declare it first, and locals are destroyed in reverse order.
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Waits (bounded, so that a fault fails instead of hanging) for `count`.
  bool reaches(int count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before the first wait, so a show that came earlier is not missed.
    // It accepts more than `count`; a test that needs an exact number must also ask count().
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Sends raw bytes to the socket, as a foreign client would.
bool send_raw(const fs::path& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct is zeroed and the last byte is left out of the copy, so the path stays
  // null-terminated even if it has to be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // MSG_NOSIGNAL turns a peer that has already closed into an error instead of a SIGPIPE that
  // would end the test program. For empty `bytes` send answers 0, which equals the size, so
  // connecting and closing counts as sent.
  const bool sent =
      connected && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return sent;
}

TEST(InstanceLock, OneHolderAtATimeAndTakeBackAfterRelease) {
  ScratchDirectory scratch("instance");
  Acquisition first = acquire_single_instance(scratch.path());
  ASSERT_TRUE(first.acquired);
  ASSERT_TRUE(first.handle && first.handle->held());
  EXPECT_EQ(mode_of(lock_path(scratch.path())), 0600u);

  // This attempt comes from the same process, so a lock owned by the process as a whole, such as a
  // POSIX record lock, would let it in and fail the test.
  Acquisition second = acquire_single_instance(scratch.path());
  EXPECT_FALSE(second.acquired);
  EXPECT_FALSE(second.handle.has_value());

  first.handle->release();
  EXPECT_FALSE(first.handle->held());
  Acquisition again = acquire_single_instance(scratch.path());
  EXPECT_TRUE(again.acquired);
}

TEST(InstanceLock, MissingDirectoryIsCreatedOwnerOnly) {
  ScratchDirectory scratch("instance");
  const fs::path directory = scratch / "a" / "run";
  EXPECT_TRUE(acquire_single_instance(directory).acquired);
  EXPECT_EQ(mode_of(directory), 0700u);
}

// Both obstacles must refuse the start: first a plain file where the directory should be, then a
// directory where the lock file should be.
TEST(InstanceLock, LockThatCannotBeCreatedCountsAsAnotherInstance) {
  ScratchDirectory scratch("instance");
  write_file(scratch / "plain", "in the way");
  EXPECT_FALSE(acquire_single_instance(scratch / "plain").acquired);

  fs::create_directory(lock_path(scratch.path()));
  EXPECT_FALSE(acquire_single_instance(scratch.path()).acquired);
}

TEST(InstanceLock, ReleasedWhenTheHolderIsKilled) {
  ScratchDirectory scratch("instance");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    Acquisition held = acquire_single_instance(scratch.path());
    const char flag = held.acquired ? '1' : '0';
    // The child leaves through _exit, so the forked copy runs no destructors and none of the
    // remaining tests.
    if (::write(ready[1], &flag, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char flag = 0;
  // Blocks until the child has tried for the lock. The parent closed its write end first, so a
  // child that dies early gives end of file here and a failure, not a hang.
  ASSERT_EQ(::read(ready[0], &flag, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(flag, '1');
  EXPECT_FALSE(acquire_single_instance(scratch.path()).acquired);

  ::kill(holder, SIGKILL);
  int status = 0;
  // kill only sends the signal. Waiting for the child makes sure it has ended, and its descriptors
  // are closed, before the lock is tried again.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(acquire_single_instance(scratch.path()).acquired);
}

TEST(InstanceLock, StartsAtTheSameMomentLetExactlyOneIn) {
  ScratchDirectory scratch("instance");
  constexpr int kStarts = 8;
  // Sized beforehand so that each thread writes its own slot without a mutex. The slots also keep
  // the winner's handle alive until the count; a dropped one would free the lock for a second
  // winner.
  std::vector<Acquisition> outcomes(kStarts);
  std::vector<std::thread> starts;
  std::promise<void> go;
  std::shared_future<void> signal = go.get_future().share();
  for (int index = 0; index < kStarts; ++index) {
    starts.emplace_back([&, index] {
      signal.wait();
      outcomes[index] = acquire_single_instance(scratch.path());
    });
  }
  go.set_value();
  for (auto& start : starts) start.join();
  int acquired = 0;
  for (const auto& outcome : outcomes) acquired += outcome.acquired ? 1 : 0;
  EXPECT_EQ(acquired, 1);
}

TEST(HandOver, SecondStartBringsTheFirstForward) {
  ScratchDirectory scratch("instance");
  ShowCounter shown;
  auto listener = PrimaryInstanceListener::start(scratch.path(), shown.callback());
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(mode_of(socket_path(scratch.path())), 0600u);

  EXPECT_TRUE(hand_over_to_primary(scratch.path()));
  EXPECT_TRUE(shown.reaches(1));
  EXPECT_TRUE(hand_over_to_primary(scratch.path()));
  EXPECT_TRUE(shown.reaches(2));
}

TEST(HandOver, NoFirstInstanceEndsWithoutEffect) {
  ScratchDirectory scratch("instance");
  EXPECT_FALSE(hand_over_to_primary(scratch.path()));

  // A socket file left by an instance that died: nobody answers on it.
  {
    // Started and dropped at once. The bind below would fail with "address in use" if the listener
    // had left its socket file behind.
    auto listener = PrimaryInstanceListener::start(scratch.path(), nullptr);
    ASSERT_NE(listener, nullptr);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path(scratch.path()).c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // Closing a bound Unix socket does not remove its file, so the name exists while connecting to
  // it is refused.
  ASSERT_TRUE(fs::exists(socket_path(scratch.path())));
  EXPECT_FALSE(hand_over_to_primary(scratch.path()));

  // The next first instance takes the name over.
  ShowCounter shown;
  auto listener = PrimaryInstanceListener::start(scratch.path(), shown.callback());
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(hand_over_to_primary(scratch.path()));
  EXPECT_TRUE(shown.reaches(1));
}

TEST(HandOver, FirstInstanceMarkedWhileTheSecondIsSearching) {
  ScratchDirectory scratch("instance");
  ShowCounter shown;
  auto searching = std::async(std::launch::async, [&] { return hand_over_to_primary(scratch.path()); });
  // Gives the search time to find no socket at first, so the hand-over has to keep trying until
  // the listener appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  auto listener = PrimaryInstanceListener::start(scratch.path(), shown.callback());
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(searching.get());
  EXPECT_TRUE(shown.reaches(1));
}

TEST(HandOver, OtherMessagesAreIgnored) {
  ScratchDirectory scratch("instance");
  ShowCounter shown;
  auto listener = PrimaryInstanceListener::start(scratch.path(), shown.callback());
  ASSERT_NE(listener, nullptr);
  const fs::path path = socket_path(scratch.path());
  EXPECT_TRUE(send_raw(path, "something else\n"));
  // Starts with the right message and goes on, so a listener that compared only the beginning
  // would count it.
  EXPECT_TRUE(send_raw(path, std::string(kShowMainWindowMessage) + "-and-more\n"));
  EXPECT_TRUE(send_raw(path, std::string(1000, 'x')));
  EXPECT_TRUE(send_raw(path, ""));
  // Requests are served one after another, so once this one is counted the
  // ones before it have been looked at.
  EXPECT_TRUE(send_raw(path, std::string(kShowMainWindowMessage) + "\n"));
  EXPECT_TRUE(shown.reaches(1));
  EXPECT_EQ(shown.count(), 1);
}

TEST(HandOver, RequestBeforeTheShowReactionIsHookedIsDropped) {
  ScratchDirectory scratch("instance");
  auto listener = PrimaryInstanceListener::start(scratch.path(), nullptr);
  ASSERT_NE(listener, nullptr);
  // The hand-over succeeds although there is no callback to run: its answer tells that the request
  // was delivered, not that a window was shown.
  EXPECT_TRUE(hand_over_to_primary(scratch.path()));
  listener.reset();
  EXPECT_FALSE(fs::exists(socket_path(scratch.path())));
}

TEST(HandOver, OldListenerLeavesTheSocketOfItsSuccessor) {
  // A relaunch: the new process listens before the old one is gone.
  ScratchDirectory scratch("instance");
  ShowCounter old_shown;
  ShowCounter new_shown;
  auto old_listener = PrimaryInstanceListener::start(scratch.path(), old_shown.callback());
  auto new_listener = PrimaryInstanceListener::start(scratch.path(), new_shown.callback());
  ASSERT_NE(old_listener, nullptr);
  ASSERT_NE(new_listener, nullptr);
  // The socket path now belongs to the new listener. If the old one removed it by name alone, the
  // next hand-over would find nobody.
  old_listener.reset();
  EXPECT_TRUE(fs::exists(socket_path(scratch.path())));
  EXPECT_TRUE(hand_over_to_primary(scratch.path()));
  EXPECT_TRUE(new_shown.reaches(1));
  EXPECT_EQ(old_shown.count(), 0);
}

TEST(HandOver, DirectoryTooLongForASocketTurnsTheWindowSideOff) {
  ScratchDirectory scratch("instance");
  // A socket address on Linux holds 108 bytes of path, and this name alone has 120. The lock is an
  // ordinary file without that limit, so it must still be acquired.
  const fs::path deep = scratch / std::string(120, 'd');
  fs::create_directories(deep);
  EXPECT_EQ(PrimaryInstanceListener::start(deep, nullptr), nullptr);
  EXPECT_FALSE(hand_over_to_primary(deep));
  EXPECT_TRUE(acquire_single_instance(deep).acquired);
}

// The executable as a second start: it hands over and ends with code 0
// without reaching the data directory.
class SecondStartBinary : public ::testing::Test {
 protected:
  testing_support::ChildOutcome start_second() {
    return testing_support::run_velkanter(
        {}, testing_support::contained_environment(data_directory_, scratch_.path()),
        scratch_.path());
  }

  ScratchDirectory scratch_{"second-start"};
  // Built from scratch_, so it must be declared after it. The fixture never creates this
  // directory; if it exists after the run, the second start made it.
  fs::path data_directory_ = scratch_ / "data";
};

TEST_F(SecondStartBinary, AsksTheFirstInstanceToShowItselfAndEndsWithZero) {
  Acquisition first = acquire_single_instance(scratch_.path());
  ASSERT_TRUE(first.acquired);
  ShowCounter shown;
  auto listener = PrimaryInstanceListener::start(scratch_.path(), shown.callback());
  ASSERT_NE(listener, nullptr);

  const auto outcome = start_second();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(shown.reaches(1));
  EXPECT_FALSE(fs::exists(data_directory_));
}

// The lock is held but nobody listens, so the request cannot be delivered; the second start must
// still end with 0 and leave the data directory alone.
TEST_F(SecondStartBinary, FirstInstanceWithoutItsWindowSideStillEndsTheSecondWithZero) {
  Acquisition first = acquire_single_instance(scratch_.path());
  ASSERT_TRUE(first.acquired);
  const auto outcome = start_second();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(fs::exists(data_directory_));
}

}  // namespace
}  // namespace velkanter::single_instance
