#include "store/workbench_commands.hpp"

#include <utility>

#include "store/store_lock.hpp"

namespace velkanter::store {

AppResult<WorkbenchState> load_workbench_state(const std::filesystem::path& workbench_path) {
  return load_workbench(workbench_path);
}

AppResult<void> save_workbench_state(const std::filesystem::path& workbench_path,
                                     WorkbenchState state) {
  auto lock = lock_store_of(workbench_path);
  if (!lock) return fail(std::move(lock).error());
  return write_workbench(workbench_path, std::move(state));
}

}  // namespace velkanter::store
