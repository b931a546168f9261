#include "app/instance_guard_slot.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "app/app_state.hpp"

namespace velkanter::app {
namespace {

std::mutex directory_mutex;
std::optional<std::filesystem::path> instance_directory;

}  // namespace

void remember_instance_directory(const std::filesystem::path& directory) {
  std::lock_guard lock(directory_mutex);
  instance_directory = directory;
}

void release_instance_guard(AppState& state) {
  state.instance_guard.with([](std::optional<InstanceGuardHandle>& slot) { slot.reset(); });
}

void take_back_instance_guard(AppState& state) {
  std::optional<std::filesystem::path> directory;
  {
    std::lock_guard lock(directory_mutex);
    directory = instance_directory;
  }
  if (!directory) return;
  single_instance::Acquisition again = single_instance::acquire_single_instance(*directory);
  if (!again.acquired) return;
  state.instance_guard.with(
      [&](std::optional<InstanceGuardHandle>& slot) { slot = std::move(again.handle); });
}

}  // namespace velkanter::app
