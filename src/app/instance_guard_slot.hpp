#pragma once
// Letting go of the single-instance guard around a relaunch, and taking it
// back when the new copy could not be started.

#include <filesystem>

namespace velkanter::app {

class AppState;

// Where start-up took the guard, so that it can be taken there again.
void remember_instance_directory(const std::filesystem::path& directory);

// Empties `instance_guard`; the held lock is closed so that the new copy can
// take it.
void release_instance_guard(AppState& state);

// Takes the guard again after a failed relaunch; when another instance took
// it meanwhile, the process runs on without it.
void take_back_instance_guard(AppState& state);

}  // namespace velkanter::app
