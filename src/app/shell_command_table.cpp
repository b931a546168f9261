#include "app/shell_command_table.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "app/app_context.hpp"
#include "app/updater_commands.hpp"

namespace velkanter::app {
namespace {

struct GrantedSet {
  std::string_view set;
  std::vector<std::string_view> commands;
};

// What the capability of the window "main" yields: the core default sets and
// the explicitly granted window, dialog, process and updater commands.
const std::vector<GrantedSet>& granted_sets() {
  static const std::vector<GrantedSet> kSets{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
        "theme", "title", "toggle_maximize"}},
  };
  return kSets;
}

std::string full_name(std::string_view set, std::string_view command) {
  return "plugin:" + std::string(set) + "|" + std::string(command);
}

template <auto Body, class... Args>
void run_shell_row(const CallContext& context, ShellCall& call) {
  auto values = read_arguments<Args...>(context);
  if (!values) {
    call.answer.reject(json::Json(std::move(values).error()));
    return;
  }
  std::apply([&](auto&&... value) { Body(call, std::move(value)...); }, std::move(values).value());
}

template <auto Body, class... Args>
constexpr ShellRow shell_row(std::string_view set, std::string_view command) {
  return {set, command, &run_shell_row<Body, Args...>};
}

template <auto Body, class... Args>
constexpr ShellRow script_row(std::string_view set, std::string_view command) {
  return {set, command, &run_shell_row<Body, Args...>, true};
}

// --- bodies ------------------------------------------------------------------

template <void (ShellServices::*Act)()>
void act(ShellCall& call) {
  (call.services.*Act)();
  call.answer.succeed(nullptr);
}

template <auto Query>
void query(ShellCall& call) {
  call.answer.succeed((call.services.*Query)());
}

template <bool Value>
void constant(ShellCall& call) {
  call.answer.succeed(Value);
}

template <const std::string_view& Text>
void text(ShellCall& call) {
  call.answer.succeed(std::string(Text));
}

void output_shown(ShellCall& call, std::optional<std::string> session_id,
                  std::optional<std::uint64_t> bytes) {
  if (!session_id || !bytes) {
    call.answer.reject(std::string("sessionId and bytes are required for ") +
                       full_name(call.set, call.command));
    return;
  }
  call.services.output_shown(*session_id, *bytes);
  call.answer.succeed(nullptr);
}

// Every event command names its event first.
bool event_named(ShellCall& call, const std::optional<std::string>& event) {
  if (event) return true;
  call.answer.reject("event name missing for command " + full_name("event", call.command));
  return false;
}

void listen(ShellCall& call, std::optional<std::string> event, std::optional<std::uint64_t> id) {
  if (!event_named(call, event)) return;
  if (!id) {
    call.answer.reject(std::string("handler id missing for command plugin:event|listen"));
    return;
  }
  call.services.listen(*event, *id);
  call.answer.succeed(*id);
}

void unlisten(ShellCall& call, std::optional<std::string> event, std::optional<std::uint64_t> id) {
  if (!event_named(call, event)) return;
  if (id) call.services.unlisten(*event, *id);
  call.answer.succeed(nullptr);
}

void emit(ShellCall& call, std::optional<std::string> event) {
  if (!event_named(call, event)) return;
  const auto payload = call.arguments.find("payload");
  call.handle.emit(*event, payload == call.arguments.end() ? json::Json() : *payload);
  call.answer.succeed(nullptr);
}

void exit_process(ShellCall& call, std::optional<std::uint64_t> code) {
  call.answer.succeed(nullptr);
  call.handle.request_exit(static_cast<int>(std::min<std::uint64_t>(code.value_or(0), 255)));
}

void restart_process(ShellCall& call) {
  call.answer.succeed(nullptr);
  call.services.restart();
}

void open_dialog(ShellCall& call) {
  call.services.open_dialog(read_file_dialog_options(call.arguments), std::move(call.answer));
}

void save_dialog(ShellCall& call) {
  call.services.save_dialog(read_file_dialog_options(call.arguments), std::move(call.answer));
}

void message_dialog(ShellCall& call, std::optional<std::string> title,
                    std::optional<std::string> message) {
  call.services.message_dialog(title.value_or(""), message.value_or(""), std::move(call.answer));
}

void updater_command(ShellCall& call) {
  auto service = call.services.updater();
  if (!service) {
    call.answer.reject(std::string("the updater is not supported on this platform"));
    return;
  }
  if (!route_updater_command(call.command, call.arguments, std::move(service), call.handle,
                             call.answer)) {
    call.answer.reject("command " + full_name(call.set, call.command) +
                       " is not supported on this platform");
  }
}

void release_resource(ShellCall& call) {
  if (auto service = call.services.updater()) release_update_record(call.arguments, *service);
  call.answer.succeed(nullptr);
}

using Event = LenientText<"event">;

const ShellRow kRows[] = {
    // The script interface's own messages
    script_row<&act<&ShellServices::page_ready>>("velkanter", "page_ready"),
    script_row<&output_shown, LenientText<"sessionId">, LenientU64<"bytes">>("velkanter", "output_shown"),
    // The window
    shell_row<&act<&ShellServices::minimize>>("window", "minimize"),
    shell_row<&act<&ShellServices::toggle_maximize>>("window", "toggle_maximize"),
    shell_row<&act<&ShellServices::toggle_maximize>>("window", "internal_toggle_maximize"),
    shell_row<&act<&ShellServices::request_close>>("window", "close"),
    shell_row<&act<&ShellServices::start_dragging>>("window", "start_dragging"),
    shell_row<&query<&ShellServices::is_maximized>>("window", "is_maximized"),
    shell_row<&query<&ShellServices::is_minimized>>("window", "is_minimized"),
    shell_row<&query<&ShellServices::is_visible>>("window", "is_visible"),
    shell_row<&query<&ShellServices::is_focused>>("window", "is_focused"),
    shell_row<&query<&ShellServices::scale_factor>>("window", "scale_factor"),
    shell_row<&text<kProductName>>("window", "title"),
    shell_row<&constant<false>>("window", "is_decorated"),
    shell_row<&constant<false>>("window", "is_fullscreen"),
    shell_row<&constant<false>>("window", "is_always_on_top"),
    shell_row<&constant<true>>("window", "is_resizable"),
    shell_row<&constant<true>>("window", "is_closable"),
    shell_row<&constant<true>>("window", "is_maximizable"),
    shell_row<&constant<true>>("window", "is_minimizable"),
    shell_row<&constant<true>>("window", "is_enabled"),
    // Events
    shell_row<&listen, Event, LenientU64<"handler">>("event", "listen"),
    shell_row<&unlisten, Event, LenientU64<"eventId">>("event", "unlisten"),
    shell_row<&emit, Event>("event", "emit"),
    shell_row<&emit, Event>("event", "emit_to"),
    // The application
    shell_row<&text<kAppVersion>>("app", "version"),
    shell_row<&text<kAppVersion>>("app", "shell_version"),
    shell_row<&text<kProductName>>("app", "name"),
    shell_row<&text<kAppIdentifier>>("app", "identifier"),
    shell_row<&constant<false>>("app", "supports_multiple_windows"),
    // The process
    shell_row<&exit_process, LenientU64<"code">>("process", "exit"),
    shell_row<&restart_process>("process", "restart"),
    // Dialogs
    shell_row<&open_dialog>("dialog", "open"),
    shell_row<&save_dialog>("dialog", "save"),
    shell_row<&message_dialog, LenientText<"title">, LenientText<"message">>("dialog", "message"),
    // The updater and its records
    shell_row<&updater_command>("updater", "check"),
    shell_row<&updater_command>("updater", "download"),
    shell_row<&updater_command>("updater", "download_and_install"),
    shell_row<&updater_command>("updater", "install"),
    shell_row<&release_resource>("resources", "close"),
};

}  // namespace

bool is_granted_shell_command(std::string_view set, std::string_view command) {
  for (const GrantedSet& granted : granted_sets()) {
    if (granted.set != set) continue;
    return std::find(granted.commands.begin(), granted.commands.end(), command) !=
           granted.commands.end();
  }
  return false;
}

const ShellRow* find_shell_row(std::string_view set, std::string_view command) {
  for (const ShellRow& row : kRows) {
    if (row.set == set && row.command == command) return &row;
  }
  return nullptr;
}

}  // namespace velkanter::app
