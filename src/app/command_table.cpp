// The registered commands. A subsystem makes its commands callable by adding
// its rows here, one line each; a catalogued name without a row answers
// "not found" until then.

#include <array>

#include "app/app_state.hpp"
#include "core/command_binding.hpp"
#include "app/dispatch.hpp"
#include "app/elevation.hpp"
#include "app/file_commands.hpp"
#include "app/inline_commands.hpp"
#include "app/shell_commands.hpp"
#include "app/state_arguments.hpp"
#include "app/transfer_commands.hpp"
#include "app/open_terminal_command.hpp"
#include "app/session_commands.hpp"
#include "forwarding/forward_commands.hpp"
#include "local_pty/shell_argument.hpp"
#include "ops/directory_comparison.hpp"
#include "ops/docker_operations.hpp"
#include "ops/process_operations.hpp"
#include "ops/systemd_operations.hpp"
#include "ops/system_metrics.hpp"
#include "store/atomic_file.hpp"
#include "store/bundle.hpp"
#include "store/connections.hpp"
#include "store/profile_commands.hpp"
#include "store/workbench.hpp"
#include "store/workbench_commands.hpp"
#include "transfers/transfer_conflicts.hpp"
#include "transfers/transfer_item.hpp"

namespace velkanter {

// The records' answer forms specialise core's AnswerForm, so they are declared in its namespace.
template <>
struct AnswerForm<transfers::TransferItem> {
  static json::Json of(const transfers::TransferItem& item) { return transfers::transfer_item_to_json(item); }
};
template <>
struct AnswerForm<std::vector<ops::CompareEntry>> {
  static json::Json of(const std::vector<ops::CompareEntry>& entries) { return ops::compare_entries_to_json(entries); }
};
template <>
struct AnswerForm<transfers::TransferConflict> {
  static json::Json of(const transfers::TransferConflict& conflict) {
    return transfers::transfer_conflict_to_json(conflict);
  }
};
template <>
struct AnswerForm<forwarding::ForwardRuleView> {
  static json::Json of(const forwarding::ForwardRuleView& view) { return forwarding::forward_rule_view_to_json(view); }
};
template <>
struct AnswerForm<ops::SystemMetrics> {
  static json::Json of(const ops::SystemMetrics& metrics) { return ops::system_metrics_to_json(metrics); }
};
template <>
struct AnswerForm<HostKeyInfo> {
  static json::Json of(const HostKeyInfo& info) { return app::host_key_info_to_json(info); }
};
template <>
struct AnswerForm<store::ConnectionProfile> {
  static json::Json of(const store::ConnectionProfile& profile) {
    return store::profile_to_json(profile);
  }
};
template <>
struct AnswerForm<std::vector<store::ConnectionProfile>> {
  static json::Json of(const std::vector<store::ConnectionProfile>& profiles) {
    return store::profiles_to_json(profiles);
  }
};
template <>
struct AnswerForm<store::WorkbenchState> {
  static json::Json of(const store::WorkbenchState& state) {
    return store::workbench_to_json(state);
  }
};

}  // namespace velkanter

namespace velkanter::app {
namespace {

using Draft = arg::Record<"draft", store::ConnectionDraft, &store::read_connection_draft>;
using Workbench =
    arg::Record<"workbenchState", store::WorkbenchState, &store::read_workbench_state>;
using ForwardDraft = arg::Record<"draft", forwarding::ForwardRuleDraft, &forwarding::read_forward_draft>;
using Direction = arg::Enumeration<"direction", transfers::TransferDirection, transfers::kTransferDirectionNames>;
using Policy = arg::Enumeration<"conflictPolicy", transfers::ConflictPolicy, transfers::kConflictPolicyNames>;

constexpr auto kRows = sorted_rows(std::to_array<CommandRow>({
    // Application shell
    inline_row<&commands::exit_app, arg::Handle>("exit_app"),
    inline_row<&commands::is_elevated>("is_elevated"),
    inline_row<&commands::hide_to_tray, arg::Handle>("hide_to_tray"),
    inline_row<&commands::session_status, arg::Text<"sessionId">, arg::State>("session_status"),
    inline_row<&commands::clear_finished_transfers, arg::State>("clear_finished_transfers"),
    sync_row<&commands::app_version>("app_version"),
    sync_row<&commands::elevation_status>("elevation_status"),
    sync_row<&commands::sync_tray_language, arg::Text<"language">, arg::State>("sync_tray_language"),
    async_row<&commands::relaunch_as_admin, arg::Handle, arg::State>("relaunch_as_admin"),
    async_row<&commands::relaunch_as_standard, arg::Handle, arg::State>("relaunch_as_standard"),
    // Local data store
    sync_row<&store::list_connections, arg::ConnectionsPath>("list_connections"),
    // These four reach the keyring: their bodies run on the credential worker.
    keyring_sync_row<&store::save_connection, arg::ConnectionsPath, Draft, arg::OptText<"password">>(
        "save_connection"),
    keyring_inline_row<&store::update_connection, arg::ConnectionsPath, arg::Text<"id">, Draft,
                       arg::OptText<"password">>("update_connection"),
    keyring_sync_row<&store::delete_connection, arg::ConnectionsPath, arg::WorkbenchPath,
                     arg::Text<"id">>("delete_connection"),
    keyring_inline_row<&store::duplicate_connection, arg::ConnectionsPath, arg::WorkbenchPath,
                       arg::Text<"id">>("duplicate_connection"),
    inline_row<&store::export_connections, arg::ConnectionsPath, arg::WorkbenchPath,
               arg::Text<"path">>("export_connections"),
    sync_row<&store::import_connections, arg::ConnectionsPath, arg::WorkbenchPath,
             arg::Text<"path">>("import_connections"),
    sync_row<&store::load_workbench_state, arg::WorkbenchPath>("load_workbench_state"),
    sync_row<&store::save_workbench_state, arg::WorkbenchPath, Workbench>("save_workbench_state"),
    inline_row<&store::save_text_log, arg::Text<"path">, arg::Text<"content">>("save_text_log"),
    // SSH sessions
    async_row<&commands::connect, arg::State, arg::Handle, arg::Text<"profileId">, arg::Text<"hostKey">,
              arg::Bool<"remember">, arg::OptText<"password">, arg::Bool<"savePassword">>("connect"),
    async_row<&commands::connect_saved, arg::State, arg::Handle, arg::Text<"profileId">,
              arg::OptU64<"timeoutSecs">>("connect_saved"),
    async_row<&commands::discover_host_key, arg::State, arg::Text<"profileId">>("discover_host_key"),
    // Read and queued on the dispatching thread, so that keystrokes and sizes
    // reach the shell in the order the page sent them.
    CommandRow{"terminal_input", ExecutionKind::Async, nullptr, &commands::terminal_input_task,
               &commands::TerminalInputArguments::check},
    CommandRow{"terminal_resize", ExecutionKind::Async, nullptr, &commands::terminal_resize_task,
               &commands::TerminalResizeArguments::check},
    async_row<&commands::disconnect, arg::State, arg::Text<"sessionId">>("disconnect"),
    // Monitoring and operations
    async_row<&ops::system_metrics, SessionsArgument, arg::Text<"sessionId">>("system_metrics"),
    async_row<&ops::list_processes_detailed, SessionsArgument, arg::Text<"sessionId">>("list_processes_detailed"),
    async_row<&ops::kill_process, SessionsArgument, arg::Text<"sessionId">, arg::U32<"pid">, arg::Bool<"force">>(
        "kill_process"),
    async_row<&ops::list_systemd_services, SessionsArgument, arg::Text<"sessionId">>("list_systemd_services"),
    async_row<&ops::control_systemd_service, SessionsArgument, arg::Text<"sessionId">, arg::Text<"unit">,
              arg::Text<"action">>("control_systemd_service"),
    async_row<&ops::read_systemd_logs, SessionsArgument, arg::Text<"sessionId">, arg::Text<"unit">,
              arg::U16<"lines">>("read_systemd_logs"),
    async_row<&ops::list_docker_containers, SessionsArgument, arg::Text<"sessionId">>("list_docker_containers"),
    async_row<&ops::control_docker_container, SessionsArgument, arg::Text<"sessionId">, arg::Text<"containerId">,
              arg::Text<"action">>("control_docker_container"),
    async_row<&ops::read_docker_logs, SessionsArgument, arg::Text<"sessionId">, arg::Text<"containerId">,
              arg::U16<"tail">>("read_docker_logs"),
    async_row<&commands::open_local_terminal, arg::State, arg::Handle, local_pty::ShellArgument<"kind">,
              arg::OptBool<"elevated">>("open_local_terminal"),
    // Remote and local file browsing
    async_row<&commands::list_directory, arg::State, arg::Text<"sessionId">, arg::Text<"path">>("list_directory"),
    async_row<&commands::resolve_remote_path, arg::State, arg::Text<"sessionId">, arg::Text<"path">>(
        "resolve_remote_path"),
    async_row<&commands::read_text_file, arg::State, arg::Text<"sessionId">, arg::Text<"remotePath">>(
        "read_text_file"),
    async_row<&commands::write_text_file, arg::State, arg::Text<"sessionId">, arg::Text<"remotePath">,
              arg::Text<"text">, arg::OptBool<"createBackup">>("write_text_file"),
    async_row<&commands::create_remote_file, arg::State, arg::Text<"sessionId">, arg::Text<"path">>(
        "create_remote_file"),
    async_row<&commands::create_remote_directory, arg::State, arg::Text<"sessionId">, arg::Text<"path">>(
        "create_remote_directory"),
    async_row<&commands::rename_remote_entry, arg::State, arg::Text<"sessionId">, arg::Text<"oldPath">,
              arg::Text<"newPath">>("rename_remote_entry"),
    async_row<&commands::delete_remote_entry, arg::State, arg::Text<"sessionId">, arg::Text<"path">,
              arg::Bool<"recursive">>("delete_remote_entry"),
    async_row<&commands::get_remote_permissions, arg::State, arg::Text<"sessionId">, arg::Text<"path">>(
        "get_remote_permissions"),
    async_row<&commands::set_remote_permissions, arg::State, arg::Text<"sessionId">, arg::Text<"path">,
              arg::U32<"mode">>("set_remote_permissions"),
    async_row<&commands::download_file, arg::State, arg::Text<"sessionId">, arg::Text<"remotePath">,
              arg::Text<"localPath">>("download_file"),
    async_row<&commands::upload_file, arg::State, arg::Text<"sessionId">, arg::Text<"localPath">,
              arg::Text<"remotePath">>("upload_file"),
    sync_row<&commands::list_local_directory, arg::Text<"path">>("list_local_directory"),
    sync_row<&commands::classify_local_paths, arg::TextList<"paths">>("classify_local_paths"),
    sync_row<&commands::local_quick_paths>("local_quick_paths"),
    // File transfer queue
    sync_row<&commands::list_transfers, arg::State>("list_transfers"),
    sync_row<&commands::enqueue_transfer, arg::Text<"sessionId">, Direction, arg::Text<"localPath">,
             arg::Text<"remotePath">, Policy, arg::State, arg::Handle>("enqueue_transfer"),
    async_row<&commands::enqueue_directory_transfer, arg::State, arg::Handle, arg::Text<"sessionId">, Direction,
              arg::Text<"localDir">, arg::Text<"remoteDir">, Policy>("enqueue_directory_transfer"),
    async_row<&transfers::inspect_transfer_conflicts, SessionsArgument, arg::Text<"sessionId">, Direction,
              arg::TextPairList<"pairs">>("inspect_transfer_conflicts"),
    sync_row<&commands::pause_transfer, arg::Text<"id">, arg::State, arg::Handle>("pause_transfer"),
    sync_row<&commands::resume_transfer, arg::Text<"id">, arg::State, arg::Handle>("resume_transfer"),
    sync_row<&commands::cancel_transfer, arg::Text<"id">, arg::State, arg::Handle>("cancel_transfer"),
    async_row<&ops::compare_local_remote, SessionsArgument, arg::Text<"sessionId">, arg::Text<"localDir">,
              arg::Text<"remoteDir">>("compare_local_remote"),
    // Port forwarding
    async_row<&forwarding::add_forward, SessionsArgument, ForwardsArgument, arg::Text<"sessionId">, ForwardDraft>(
        "add_forward"),
    async_row<&forwarding::start_forward, SessionsArgument, ForwardsArgument, arg::Text<"id">>("start_forward"),
    async_row<&forwarding::stop_forward, SessionsArgument, ForwardsArgument, arg::Text<"id">>("stop_forward"),
    async_row<&forwarding::remove_forward, SessionsArgument, ForwardsArgument, arg::Text<"id">>("remove_forward"),
    sync_row<&forwarding::list_forwards, ForwardsArgument, arg::OptText<"sessionId">>("list_forwards"),
}));

static_assert(rows_agree_with_catalog(kRows));

}  // namespace

std::span<const CommandRow> registered_commands() { return kRows; }

}  // namespace velkanter::app
