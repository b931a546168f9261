#pragma once
// The page's two commands on the whole workbench state. The page's value
// replaces the file whole; nothing is merged.

#include <filesystem>

#include "core/app_error.hpp"
#include "store/workbench.hpp"

namespace velkanter::store {

// The state as load_workbench gives it (defaults filled in, version 1); the
// page receives it as workbench_to_json renders it.
AppResult<WorkbenchState> load_workbench_state(const std::filesystem::path& workbench_path);

// The state read from the page's "workbenchState" (read_workbench_state; its
// schema_version is not checked) is saved with schema_version 1.
AppResult<void> save_workbench_state(const std::filesystem::path& workbench_path,
                                     WorkbenchState state);

}  // namespace velkanter::store
