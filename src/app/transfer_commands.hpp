#pragma once
// The queue commands: each answers at once; the transfers themselves run on
// workers of their own.

#include "core/asio.hpp"

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "transfers/transfer_manager.hpp"

namespace velkanter::app {

class AppState;

transfers::TransferContext transfer_context(AppState& state, AppHandle& handle);

namespace commands {

std::vector<transfers::TransferItem> list_transfers(AppState& state);
// The checksum setting is read anew for every transfer; a workbench file
// that cannot be read counts as the setting on.
AppResult<transfers::TransferItem> enqueue_transfer(std::string session_id, transfers::TransferDirection direction,
                                                    std::string local_path, std::string remote_path,
                                                    transfers::ConflictPolicy policy, AppState& state,
                                                    AppHandle& handle);
// Walks the tree and queues one transfer per file; answers them in
// creation order. The checksum setting is read once, before the walk.
asio::awaitable<AppResult<std::vector<transfers::TransferItem>>> enqueue_directory_transfer(
    AppState& state, AppHandle& handle, std::string session_id, transfers::TransferDirection direction,
    std::string local_dir, std::string remote_dir, transfers::ConflictPolicy policy);
AppResult<transfers::TransferItem> pause_transfer(std::string id, AppState& state, AppHandle& handle);
AppResult<transfers::TransferItem> resume_transfer(std::string id, AppState& state, AppHandle& handle);
AppResult<transfers::TransferItem> cancel_transfer(std::string id, AppState& state, AppHandle& handle);

}  // namespace commands
}  // namespace velkanter::app
