#include "app/file_commands.hpp"

#include "app/app_state.hpp"
#include "platform/clock.hpp"
#include "store/workbench.hpp"

namespace velkanter::app::commands {

asio::awaitable<AppResult<json::Json>> list_directory(AppState& state, std::string session_id, std::string path) {
  auto entries = co_await sessions::read_remote_directory(state.sessions, std::move(session_id), std::move(path));
  if (!entries) co_return fail(std::move(entries).error());
  co_return sessions::remote_entries_to_json(*entries);
}

asio::awaitable<AppResult<std::string>> resolve_remote_path(AppState& state, std::string session_id,
                                                            std::string path) {
  return sessions::resolve_remote_path(state.sessions, std::move(session_id), std::move(path));
}

asio::awaitable<AppResult<std::string>> read_text_file(AppState& state, std::string session_id,
                                                       std::string remote_path) {
  return sessions::read_text_file(state.sessions, std::move(session_id), std::move(remote_path));
}

asio::awaitable<AppResult<void>> write_text_file(AppState& state, std::string session_id, std::string remote_path,
                                                 std::string text, std::optional<bool> create_backup) {
  bool backup = false;
  if (create_backup) {
    backup = *create_backup;
  } else if (auto workbench = store::load_workbench(state.workbench_path)) {
    backup = workbench->settings.create_backup_on_edit;
  }
  return sessions::write_text_file(state.sessions, std::move(session_id), std::move(remote_path), std::move(text),
                                   backup, &platform::unix_seconds_now);
}

asio::awaitable<AppResult<void>> create_remote_file(AppState& state, std::string session_id, std::string path) {
  return sessions::create_remote_file(state.sessions, std::move(session_id), std::move(path));
}

asio::awaitable<AppResult<void>> create_remote_directory(AppState& state, std::string session_id,
                                                         std::string path) {
  return sessions::create_remote_directory(state.sessions, std::move(session_id), std::move(path));
}

asio::awaitable<AppResult<void>> rename_remote_entry(AppState& state, std::string session_id, std::string old_path,
                                                     std::string new_path) {
  return sessions::rename_remote_entry(state.sessions, std::move(session_id), std::move(old_path),
                                       std::move(new_path));
}

asio::awaitable<AppResult<void>> delete_remote_entry(AppState& state, std::string session_id, std::string path,
                                                     bool recursive) {
  return sessions::delete_remote_entry(state.sessions, std::move(session_id), std::move(path), recursive);
}

asio::awaitable<AppResult<std::uint32_t>> get_remote_permissions(AppState& state, std::string session_id,
                                                                 std::string path) {
  return sessions::get_remote_permissions(state.sessions, std::move(session_id), std::move(path));
}

asio::awaitable<AppResult<void>> set_remote_permissions(AppState& state, std::string session_id, std::string path,
                                                        std::uint32_t mode) {
  return sessions::set_remote_permissions(state.sessions, std::move(session_id), std::move(path), mode);
}

asio::awaitable<AppResult<std::uint64_t>> download_file(AppState& state, std::string session_id,
                                                        std::string remote_path, std::string local_path) {
  return sessions::download_file(state.runtime, state.sessions, std::move(session_id), std::move(remote_path),
                                 std::move(local_path));
}

asio::awaitable<AppResult<std::uint64_t>> upload_file(AppState& state, std::string session_id,
                                                      std::string local_path, std::string remote_path) {
  return sessions::upload_file(state.runtime, state.sessions, std::move(session_id), std::move(local_path),
                               std::move(remote_path));
}

AppResult<json::Json> list_local_directory(std::string path) {
  auto listing = platform::list_local_directory(path);
  if (!listing) return fail(std::move(listing).error());
  return platform::local_listing_to_json(*listing);
}

json::Json classify_local_paths(std::vector<std::string> paths) {
  return platform::classified_paths_to_json(platform::classify_local_paths(paths));
}

json::Json local_quick_paths() { return platform::quick_locations_to_json(platform::local_quick_paths()); }

}  // namespace velkanter::app::commands
