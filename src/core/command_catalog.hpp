#pragma once
// Every command the page may call, with the way the dispatcher runs it.
// A command is callable once its row is registered (command_table.cpp);
// the registered rows are checked against this list when the program is
// built.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace velkanter {

enum class ExecutionKind {
  Inline,  // body inside the dispatcher, on the calling (UI) thread
  Sync,    // own handler, on the calling (UI) thread
  Async,   // a task on the asynchronous runtime; the dispatcher returns at once
};

struct CommandSpec {
  std::string_view name;
  ExecutionKind kind;
};

inline constexpr std::array<CommandSpec, 64> kCommandCatalog{{
    {"exit_app", ExecutionKind::Inline},
    {"is_elevated", ExecutionKind::Inline},
    {"hide_to_tray", ExecutionKind::Inline},
    {"app_version", ExecutionKind::Sync},
    {"elevation_status", ExecutionKind::Sync},
    {"sync_tray_language", ExecutionKind::Sync},
    {"relaunch_as_admin", ExecutionKind::Async},
    {"relaunch_as_standard", ExecutionKind::Async},
    {"list_connections", ExecutionKind::Sync},
    {"save_connection", ExecutionKind::Sync},
    {"update_connection", ExecutionKind::Inline},
    {"delete_connection", ExecutionKind::Sync},
    {"duplicate_connection", ExecutionKind::Inline},
    {"export_connections", ExecutionKind::Inline},
    {"import_connections", ExecutionKind::Sync},
    {"load_workbench_state", ExecutionKind::Sync},
    {"save_workbench_state", ExecutionKind::Sync},
    {"save_text_log", ExecutionKind::Inline},
    {"connect", ExecutionKind::Async},
    {"connect_saved", ExecutionKind::Async},
    {"discover_host_key", ExecutionKind::Async},
    {"disconnect", ExecutionKind::Async},
    {"session_status", ExecutionKind::Inline},
    {"terminal_input", ExecutionKind::Async},
    {"terminal_resize", ExecutionKind::Async},
    {"list_directory", ExecutionKind::Async},
    {"resolve_remote_path", ExecutionKind::Async},
    {"read_text_file", ExecutionKind::Async},
    {"write_text_file", ExecutionKind::Async},
    {"create_remote_file", ExecutionKind::Async},
    {"create_remote_directory", ExecutionKind::Async},
    {"rename_remote_entry", ExecutionKind::Async},
    {"delete_remote_entry", ExecutionKind::Async},
    {"get_remote_permissions", ExecutionKind::Async},
    {"set_remote_permissions", ExecutionKind::Async},
    {"download_file", ExecutionKind::Async},
    {"upload_file", ExecutionKind::Async},
    {"list_local_directory", ExecutionKind::Sync},
    {"classify_local_paths", ExecutionKind::Sync},
    {"local_quick_paths", ExecutionKind::Sync},
    {"list_transfers", ExecutionKind::Sync},
    {"enqueue_transfer", ExecutionKind::Sync},
    {"enqueue_directory_transfer", ExecutionKind::Async},
    {"inspect_transfer_conflicts", ExecutionKind::Async},
    {"pause_transfer", ExecutionKind::Sync},
    {"resume_transfer", ExecutionKind::Sync},
    {"cancel_transfer", ExecutionKind::Sync},
    {"clear_finished_transfers", ExecutionKind::Inline},
    {"compare_local_remote", ExecutionKind::Async},
    {"add_forward", ExecutionKind::Async},
    {"start_forward", ExecutionKind::Async},
    {"stop_forward", ExecutionKind::Async},
    {"remove_forward", ExecutionKind::Async},
    {"list_forwards", ExecutionKind::Sync},
    {"system_metrics", ExecutionKind::Async},
    {"list_processes_detailed", ExecutionKind::Async},
    {"kill_process", ExecutionKind::Async},
    {"list_systemd_services", ExecutionKind::Async},
    {"control_systemd_service", ExecutionKind::Async},
    {"read_systemd_logs", ExecutionKind::Async},
    {"list_docker_containers", ExecutionKind::Async},
    {"control_docker_container", ExecutionKind::Async},
    {"read_docker_logs", ExecutionKind::Async},
    {"open_local_terminal", ExecutionKind::Async},
}};

inline constexpr std::size_t kShortestCommandName = 7;
inline constexpr std::size_t kLongestCommandName = 26;

constexpr const CommandSpec* find_command_spec(std::string_view name) {
  for (const CommandSpec& spec : kCommandCatalog) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

namespace catalog_checks {

constexpr std::size_t count_kind(ExecutionKind kind) {
  return static_cast<std::size_t>(std::count_if(
      kCommandCatalog.begin(), kCommandCatalog.end(),
      [kind](const CommandSpec& spec) { return spec.kind == kind; }));
}

constexpr bool names_unique() {
  for (std::size_t i = 0; i < kCommandCatalog.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommandCatalog.size(); ++j) {
      if (kCommandCatalog[i].name == kCommandCatalog[j].name) return false;
    }
  }
  return true;
}

constexpr bool lengths_in_range() {
  return std::all_of(kCommandCatalog.begin(), kCommandCatalog.end(), [](const CommandSpec& spec) {
    return spec.name.size() >= kShortestCommandName && spec.name.size() <= kLongestCommandName;
  });
}

static_assert(count_kind(ExecutionKind::Inline) == 9);
static_assert(count_kind(ExecutionKind::Sync) == 18);
static_assert(count_kind(ExecutionKind::Async) == 37);
static_assert(names_unique());
static_assert(lengths_in_range());

}  // namespace catalog_checks

}  // namespace velkanter
