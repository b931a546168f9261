#pragma once
// The page's file commands: the command layer reads the arguments and the
// settings they depend on, the work itself is the sessions module's.

#include "core/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "platform/local_files.hpp"
#include "sessions/remote_files.hpp"

namespace velkanter::app {

class AppState;

namespace commands {

asio::awaitable<AppResult<json::Json>> list_directory(AppState& state, std::string session_id, std::string path);
asio::awaitable<AppResult<std::string>> resolve_remote_path(AppState& state, std::string session_id,
                                                            std::string path);
asio::awaitable<AppResult<std::string>> read_text_file(AppState& state, std::string session_id,
                                                       std::string remote_path);
// A missing or null `create_backup` follows the setting create_backup_on_edit;
// an unreadable workbench.json counts as off.
asio::awaitable<AppResult<void>> write_text_file(AppState& state, std::string session_id, std::string remote_path,
                                                 std::string text, std::optional<bool> create_backup);
asio::awaitable<AppResult<void>> create_remote_file(AppState& state, std::string session_id, std::string path);
asio::awaitable<AppResult<void>> create_remote_directory(AppState& state, std::string session_id,
                                                         std::string path);
asio::awaitable<AppResult<void>> rename_remote_entry(AppState& state, std::string session_id, std::string old_path,
                                                     std::string new_path);
asio::awaitable<AppResult<void>> delete_remote_entry(AppState& state, std::string session_id, std::string path,
                                                     bool recursive);
asio::awaitable<AppResult<std::uint32_t>> get_remote_permissions(AppState& state, std::string session_id,
                                                                 std::string path);
asio::awaitable<AppResult<void>> set_remote_permissions(AppState& state, std::string session_id, std::string path,
                                                        std::uint32_t mode);
asio::awaitable<AppResult<std::uint64_t>> download_file(AppState& state, std::string session_id,
                                                        std::string remote_path, std::string local_path);
asio::awaitable<AppResult<std::uint64_t>> upload_file(AppState& state, std::string session_id,
                                                      std::string local_path, std::string remote_path);

AppResult<json::Json> list_local_directory(std::string path);
json::Json classify_local_paths(std::vector<std::string> paths);
json::Json local_quick_paths();

}  // namespace commands
}  // namespace velkanter::app
