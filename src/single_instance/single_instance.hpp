#pragma once
// One instance per user: the first start holds a lock file and listens on a
// Unix-domain socket beside it; a later start finds the socket, asks the
// first instance to show its main window and ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/descriptor.hpp"

namespace velkanter::single_instance {

inline constexpr std::string_view kGuardName = "com.velkanter.workbench.single-instance";
inline constexpr std::string_view kSocketName = "velkanter.instance.sock";
inline constexpr std::string_view kShowMainWindowMessage = "Velkanter.SingleInstance.ShowMainWindow";

// How long a second start looks for the first one, and how often.
inline constexpr std::chrono::milliseconds kHandOverDeadline{400};
inline constexpr std::chrono::milliseconds kHandOverRetry{50};

// "<directory>/com.velkanter.workbench.single-instance.lock", and the socket
// "<directory>/velkanter.instance.sock", kept short because a socket path
// must fit in 108 bytes.
std::filesystem::path lock_path(const std::filesystem::path& directory);
std::filesystem::path socket_path(const std::filesystem::path& directory);

// The held lock. Closing it (or the end of the process) lets the next start
// acquire; a relaunch closes it on purpose and takes it back on failure.
class InstanceLock {
 public:
  explicit InstanceLock(platform::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}

  bool held() const { return descriptor_.valid(); }
  void release() { descriptor_.reset(); }

 private:
  platform::UniqueFd descriptor_;
};

struct Acquisition {
  bool acquired = false;
  std::optional<InstanceLock> handle;  // present exactly when acquired
};

// Takes the lock in `directory` (created owner-only when missing). A lock
// that cannot be created or is held by another process counts as another
// instance running.
Acquisition acquire_single_instance(const std::filesystem::path& directory);

// The second start's path: looks for the first instance's socket until the
// deadline and sends it the show request. Answers whether the request was
// delivered; the process ends with exit code 0 either way.
bool hand_over_to_primary(const std::filesystem::path& directory);

// The first instance's side: listens for the show request on its own thread
// and runs `show_main_window` there for each one. The callback must hand the
// work to the UI thread itself. Requests from other users are refused.
class PrimaryInstanceListener {
 public:
  // None when the socket cannot be set up; the first instance then simply
  // cannot be brought forward by a second start.
  static std::unique_ptr<PrimaryInstanceListener> start(const std::filesystem::path& directory,
                                                        std::function<void()> show_main_window);

  PrimaryInstanceListener(const PrimaryInstanceListener&) = delete;
  PrimaryInstanceListener& operator=(const PrimaryInstanceListener&) = delete;
  // Stops the thread and removes the socket file if it is still this one's.
  ~PrimaryInstanceListener();

  struct Impl;

 private:
  explicit PrimaryInstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkanter::single_instance
