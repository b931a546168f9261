#include "store/workbench_commands.hpp"

#include <utility>

namespace velkanter::store {

AppResult<WorkbenchState> load_workbench_state(const std::filesystem::path& workbench_path) {
  return load_workbench(workbench_path);
}

AppResult<void> save_workbench_state(const std::filesystem::path& workbench_path,
                                     WorkbenchState state) {
  return write_workbench(workbench_path, std::move(state));
}

}  // namespace velkanter::store
