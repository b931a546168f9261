#pragma once
// One lock for the store files of a data directory, taken by every
// read-modify-write of connections.json, workbench.json or known_hosts and
// by every save of a store file, in the window and in velkanter-invoke
// alike. Without it two processes that load, change and save the same file
// lose each other's changes. It is held only around file work, never across
// a keyring call or a network wait.

#include <filesystem>
#include <string_view>

#include "core/app_error.hpp"
#include "platform/files.hpp"

namespace velkanter::store {

inline constexpr std::string_view kStoreLockName = "store.lock";

class StoreLock {
 public:
  explicit StoreLock(platform::FileLock held) : held_(std::move(held)) {}

 private:
  platform::FileLock held_;
};

// Waits for the lock of the directory that holds `store_file`. Failures
// (the lock file cannot be created) are Storage with the system's text.
AppResult<StoreLock> lock_store_of(const std::filesystem::path& store_file);

// Removes the temporaries of store saves that never finished (a writer
// killed between writing and renaming), under the lock, so that no save in
// progress loses its file.
AppResult<void> remove_unfinished_saves(const std::filesystem::path& data_directory);

}  // namespace velkanter::store
