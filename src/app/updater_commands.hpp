#pragma once
// The page's updater operations ("plugin:updater|check", "download",
// "install", "download_and_install", and "plugin:resources|close" for a
// record): each runs on a thread of its own and answers from there. A
// download's progress reaches the page as "updater-download-progress"
// events carrying the record's handle.

#include <memory>
#include <string_view>

#include "core/answer.hpp"
#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "updater/updater.hpp"

namespace velkanter::app {

struct UpdaterConfig;

inline constexpr std::string_view kUpdaterProgressEvent = "updater-download-progress";

// The service built from the application context's settings.
std::shared_ptr<updater::Updater> make_builtin_updater(const UpdaterConfig& config);

// False for a command the updater does not have.
bool route_updater_command(std::string_view command, const json::Json& arguments,
                           std::shared_ptr<updater::Updater> service, AppHandle& handle,
                           Answer& answer);

void release_update_record(const json::Json& arguments, updater::Updater& service);

}  // namespace velkanter::app
