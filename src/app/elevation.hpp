#pragma once
// Elevation status and the relaunch with other rights. On this platform a
// process is elevated when its effective user id is 0; the administrator copy
// is started through pkexec, and the standard copy, from a process elevated
// on behalf of a desktop user (pkexec's PKEXEC_UID, sudo's SUDO_UID), runs as
// that user.

#include "core/asio.hpp"

#include <functional>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "app/startup.hpp"
#include "platform/privilege.hpp"
#include "core/json.hpp"

namespace velkanter::app {

class AppState;

struct ElevationStatus {
  bool is_elevated = false;
  // Elevated on behalf of a desktop user, or not elevated at all (the user
  // can still be asked for the administrator's rights).
  bool uac_split_token = false;
  // Elevated, on behalf of a desktop user, and that user can be found now.
  bool can_deelevate = false;

  bool operator==(const ElevationStatus&) const = default;
};

json::Json elevation_status_to_json(const ElevationStatus& status);

ElevationStatus elevation_status_for(bool elevated, const EnvironmentLookup& environment);

// The user on whose behalf the process runs elevated, as the standard copy's
// account; the Validation and Io texts of a missing or unusable user.
AppResult<platform::UserAccount> find_desktop_user(const EnvironmentLookup& environment);

// The steps a relaunch goes through, swappable for tests.
struct RelaunchSystem {
  std::function<bool()> is_elevated;
  EnvironmentLookup environment;
  std::function<std::error_code(std::filesystem::path&)> executable;
  std::function<platform::ElevatedLaunchOutcome(const std::filesystem::path&,
                                                const std::optional<std::filesystem::path>&)>
      launch_elevated;
  std::function<std::error_code(const platform::UserAccount&, const std::filesystem::path&,
                                const std::optional<std::filesystem::path>&)>
      launch_as_user;
  // Ends the process shortly after a successful launch.
  std::function<void(AppHandle&)> schedule_exit;
};

RelaunchSystem real_relaunch_system();

// The bodies with their steps given: release the guard, launch, and either
// schedule the exit or take the guard back and answer the error.
AppResult<void> relaunch_as_admin_with(const RelaunchSystem& system, AppHandle& handle,
                                       AppState& state);
AppResult<void> relaunch_as_standard_with(const RelaunchSystem& system, AppHandle& handle,
                                          AppState& state);

// A short thread that asks the application to exit with code 0 after 120 ms.
void schedule_app_exit(AppHandle& handle);

namespace commands {

json::Json elevation_status();
asio::awaitable<AppResult<void>> relaunch_as_admin(AppHandle& handle, AppState& state);
asio::awaitable<AppResult<void>> relaunch_as_standard(AppHandle& handle, AppState& state);

}  // namespace commands
}  // namespace velkanter::app
