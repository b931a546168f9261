/*
 * Connects the transfer commands to the transfer registry in the application state and to the
 * functions of the transfers module. Each command that starts or changes a transfer builds a fresh
 * TransferContext from the state and handle it was given. New transfers also take the checksum
 * setting from the workbench file and carry it in their request.
 */
#include "app/transfer_commands.hpp"

#include "app/app_state.hpp"
#include "store/workbench.hpp"
#include "transfers/transfer_directory.hpp"

namespace velkanter::app {

transfers::TransferContext transfer_context(AppState& state, AppHandle& handle) {
  // The context holds bare pointers and owns nothing, so the state and the handle must outlive
  // whatever uses it.
  return transfers::TransferContext{&handle, &state.sessions, &state.runtime, &state.transfers};
}

namespace {

// A workbench file that cannot be read counts as the setting on.
bool checksum_setting(const AppState& state) {
  // The file is read for each new request, so a changed setting applies to the next transfer
  // without a restart.
  auto workbench = store::load_workbench(state.workbench_path);
  return workbench ? workbench->settings.verify_transfer_checksum : true;
}

}  // namespace

namespace commands {

std::vector<transfers::TransferItem> list_transfers(AppState& state) { return state.transfers.list_newest_first(); }

AppResult<transfers::TransferItem> enqueue_transfer(std::string session_id, transfers::TransferDirection direction,
                                                    std::string local_path, std::string remote_path,
                                                    transfers::ConflictPolicy policy, AppState& state,
                                                    AppHandle& handle) {
  return state.transfers.create_transfer(
      transfer_context(state, handle),
      transfers::TransferRequest{std::move(session_id), direction, std::move(local_path), std::move(remote_path),
                                 policy, checksum_setting(state)});
}

asio::awaitable<AppResult<std::vector<transfers::TransferItem>>> enqueue_directory_transfer(
    AppState& state, AppHandle& handle, std::string session_id, transfers::TransferDirection direction,
    std::string local_dir, std::string remote_dir, transfers::ConflictPolicy policy) {
  // Named, not a temporary inside the co_await, which g++ 12 destroys twice.
  transfers::TransferRequest request{std::move(session_id), direction, std::move(local_dir), std::move(remote_dir),
                                     policy, checksum_setting(state)};
  // The strings are taken by value and moved into the request, so they live in the coroutine frame
  // while it is suspended. The state and handle are references and must stay alive until it
  // finishes. An asio awaitable starts when it is awaited or spawned, so the checksum setting is
  // read then, not when the command is called.
  co_return co_await transfers::transfer_directory(transfer_context(state, handle), std::move(request));
}

AppResult<transfers::TransferItem> pause_transfer(std::string id, AppState& state, AppHandle& handle) {
  // The id alone picks the transfer; the outcome, an item or an error, is passed back unchanged.
  return transfers::pause_transfer(transfer_context(state, handle), id);
}

AppResult<transfers::TransferItem> resume_transfer(std::string id, AppState& state, AppHandle& handle) {
  return transfers::resume_transfer(transfer_context(state, handle), id);
}

AppResult<transfers::TransferItem> cancel_transfer(std::string id, AppState& state, AppHandle& handle) {
  return transfers::cancel_transfer(transfer_context(state, handle), id);
}

}  // namespace commands
}  // namespace velkanter::app
