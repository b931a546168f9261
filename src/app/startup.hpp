#pragma once
// The start-up steps before the application state exists: choosing and
// preparing the data directory, the one-time copy from the legacy directory,
// and the checks of the three stores.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "host_keys/known_host_store.hpp"

namespace velkanter::app {

// The value of an environment variable as raw bytes, or none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The lookup over this process's environment.
EnvironmentLookup process_environment();

struct DataDirectoryChoice {
  std::filesystem::path data_directory;
  // Only when the directory was derived from a base directory; a directory
  // named by a variable never takes part in the legacy copy.
  std::optional<std::filesystem::path> legacy_directory;

  bool operator==(const DataDirectoryChoice&) const = default;
};

// VELKANTER_DATA_DIR, else GLENVARROW_DATA_DIR (each only when its value is
// UTF-8, used exactly as given, empty included), else "Velkanter" under
// LOCALAPPDATA, HOME or ".".
DataDirectoryChoice choose_data_directory(const EnvironmentLookup& environment);

// Copies the regular files of the legacy directory into a data directory
// that does not exist yet. Failures are ignored.
void copy_legacy_data(const DataDirectoryChoice& choice);

// Where the single-instance guard keeps its lock and socket: the user's
// runtime directory (XDG_RUNTIME_DIR, when it is an absolute path), else the
// data directory.
std::filesystem::path instance_directory(const EnvironmentLookup& environment,
                                         const DataDirectoryChoice& choice);

// instance_directory, for the guard's first step. A guard in the data
// directory creates that directory before anything else would, which would
// suppress the one-time legacy copy; so in that case the copy runs here
// first. It only acts on a missing data directory, where no instance can be
// holding the guard.
std::filesystem::path prepare_instance_directory(const EnvironmentLookup& environment,
                                                 const DataDirectoryChoice& choice);

// What the store checks hand on to the application state.
struct PreparedStores {
  std::filesystem::path connections_path;
  std::filesystem::path workbench_path;
  host_keys::KnownHostStore host_keys;
  std::string language;
};

// A start-up that cannot go on: the full line for the error stream.
struct StartupStop {
  std::string message;
};

inline constexpr int kStartupStopExitCode = 101;

// Creates the data directory (or takes an existing one's group and other
// bits off), removes the temporaries of saves that never finished, checks
// connections.json and workbench.json when they exist, loads known_hosts and
// reads the language setting.
Result<PreparedStores, StartupStop> prepare_stores(const std::filesystem::path& data_directory);

// The steps above in their order: choice, legacy copy, store checks.
Result<PreparedStores, StartupStop> run_startup_steps(const EnvironmentLookup& environment);

}  // namespace velkanter::app
