#include "store/store_lock.hpp"

#include <array>

namespace velkanter::store {

AppResult<StoreLock> lock_store_of(const std::filesystem::path& store_file) {
  std::filesystem::path directory = store_file.parent_path();
  if (directory.empty()) directory = ".";
  auto held = platform::FileLock::acquire(directory / kStoreLockName);
  if (!held) return fail(storage_error_from_io(held.error()));
  return StoreLock(std::move(held).value());
}

AppResult<void> remove_unfinished_saves(const std::filesystem::path& data_directory) {
  // The fixed names of earlier versions and the per-save names alike.
  static constexpr std::array<std::string_view, 3> kTemporaries{
      "connections.json.tmp", "workbench.json.tmp", "known_hosts.tmp"};
  // A directory without leftovers gets no lock file either: a start-up
  // creates nothing in it.
  if (!platform::has_files_named_like(data_directory, kTemporaries)) return {};
  auto lock = lock_store_of(data_directory / kStoreLockName);
  if (!lock) return fail(std::move(lock).error());
  if (auto error = platform::remove_files_named_like(data_directory, kTemporaries)) {
    return fail(storage_error_from_io(error));
  }
  return {};
}

}  // namespace velkanter::store
