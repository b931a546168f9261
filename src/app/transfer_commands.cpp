#include "app/transfer_commands.hpp"

#include "app/app_state.hpp"
#include "store/workbench.hpp"

namespace velkanter {

TransferContext transfer_context(AppState& state, AppHandle& handle) {
  return TransferContext{&handle, &state.sessions, &state.runtime, &state.transfers};
}

namespace commands {

std::vector<TransferItem> list_transfers(AppState& state) { return state.transfers.list_newest_first(); }

AppResult<TransferItem> enqueue_transfer(std::string session_id, TransferDirection direction, std::string local_path,
                                         std::string remote_path, ConflictPolicy policy, AppState& state,
                                         AppHandle& handle) {
  auto workbench = store::load_workbench(state.workbench_path);
  const bool verify = workbench ? workbench->settings.verify_transfer_checksum : true;
  return state.transfers.create_transfer(
      transfer_context(state, handle),
      TransferRequest{std::move(session_id), direction, std::move(local_path), std::move(remote_path), policy, verify});
}

AppResult<TransferItem> pause_transfer(std::string id, AppState& state, AppHandle& handle) {
  return velkanter::pause_transfer(transfer_context(state, handle), id);
}

AppResult<TransferItem> resume_transfer(std::string id, AppState& state, AppHandle& handle) {
  return velkanter::resume_transfer(transfer_context(state, handle), id);
}

AppResult<TransferItem> cancel_transfer(std::string id, AppState& state, AppHandle& handle) {
  return velkanter::cancel_transfer(transfer_context(state, handle), id);
}

}  // namespace commands
}  // namespace velkanter
