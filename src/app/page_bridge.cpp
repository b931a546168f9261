#include "app/page_bridge.hpp"

#include "core/command_arguments.hpp"

#include <algorithm>
#include <array>

#include "app/app_context.hpp"
#include "core/command_call.hpp"
#include "app/dispatch.hpp"
#include "app/updater_commands.hpp"

namespace velkanter {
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

std::optional<std::uint64_t> unsigned_member(const json::Json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// True only for the member `true`; any other value counts as not set.
bool flag_member(const json::Json& arguments, const char* key) {
  if (!arguments.is_object()) return false;
  const auto found = arguments.find(key);
  return found != arguments.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> text_member(const json::Json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool route_window(std::string_view command, ShellServices& services, Answer& answer) {
  if (command == "minimize") {
    services.minimize();
  } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    services.toggle_maximize();
  } else if (command == "close") {
    services.request_close();
  } else if (command == "start_dragging") {
    services.start_dragging();
  } else if (command == "is_maximized") {
    answer.succeed(services.is_maximized());
  } else if (command == "is_minimized") {
    answer.succeed(services.is_minimized());
  } else if (command == "is_visible") {
    answer.succeed(services.is_visible());
  } else if (command == "is_focused") {
    answer.succeed(services.is_focused());
  } else if (command == "scale_factor") {
    answer.succeed(services.scale_factor());
  } else if (command == "title") {
    answer.succeed(std::string(kProductName));
  } else if (command == "is_decorated" || command == "is_fullscreen" ||
             command == "is_always_on_top") {
    answer.succeed(false);
  } else if (command == "is_resizable" || command == "is_closable" ||
             command == "is_maximizable" || command == "is_minimizable" ||
             command == "is_enabled") {
    answer.succeed(true);
  } else {
    return false;
  }
  answer.succeed(nullptr);
  return true;
}

bool route_event(std::string_view command, const json::Json& arguments, ShellServices& services,
                 AppHandle& handle, Answer& answer) {
  const auto event = text_member(arguments, "event");
  if (!event) {
    answer.reject("event name missing for command " + full_name("event", command));
    return true;
  }
  if (command == "listen") {
    const auto id = unsigned_member(arguments, "handler");
    if (!id) {
      answer.reject(std::string("handler id missing for command plugin:event|listen"));
      return true;
    }
    services.listen(*event, *id);
    answer.succeed(*id);
    return true;
  }
  if (command == "unlisten") {
    if (const auto id = unsigned_member(arguments, "eventId")) services.unlisten(*event, *id);
    answer.succeed(nullptr);
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    const auto payload = arguments.find("payload");
    handle.emit(*event, payload == arguments.end() ? json::Json() : *payload);
    answer.succeed(nullptr);
    return true;
  }
  return false;
}

bool route_app(std::string_view command, Answer& answer) {
  if (command == "version" || command == "shell_version") {
    answer.succeed(std::string(kAppVersion));
  } else if (command == "name") {
    answer.succeed(std::string(kProductName));
  } else if (command == "identifier") {
    answer.succeed(std::string(kAppIdentifier));
  } else if (command == "supports_multiple_windows") {
    answer.succeed(false);
  } else {
    return false;
  }
  return true;
}

bool route_process(std::string_view command, const json::Json& arguments,
                   ShellServices& services, AppHandle& handle, Answer& answer) {
  if (command == "exit") {
    const auto code = unsigned_member(arguments, "code").value_or(0);
    answer.succeed(nullptr);
    handle.request_exit(static_cast<int>(std::min<std::uint64_t>(code, 255)));
    return true;
  }
  if (command == "restart") {
    answer.succeed(nullptr);
    services.restart();
    return true;
  }
  return false;
}

void route_shell_command(std::string_view set, std::string_view command,
                         const json::Json& arguments, ShellServices& services, AppHandle& handle,
                         Answer& answer) {
  bool routed = false;
  if (set == "window") {
    routed = route_window(command, services, answer);
  } else if (set == "event") {
    routed = route_event(command, arguments, services, handle, answer);
  } else if (set == "app") {
    routed = route_app(command, answer);
  } else if (set == "process") {
    routed = route_process(command, arguments, services, handle, answer);
  } else if (set == "dialog") {
    routed = true;
    if (command == "open") {
      services.open_dialog(read_file_dialog_options(arguments), std::move(answer));
    } else if (command == "save") {
      services.save_dialog(read_file_dialog_options(arguments), std::move(answer));
    } else {
      services.message_dialog(text_member(arguments, "title").value_or(""),
                              text_member(arguments, "message").value_or(""), std::move(answer));
    }
  } else if (set == "updater") {
    if (auto service = services.updater()) {
      routed = route_updater_command(command, arguments, std::move(service), handle, answer);
    } else {
      answer.reject(std::string("the updater is not supported on this platform"));
      routed = true;
    }
  } else if (set == "resources" && command == "close") {
    if (auto service = services.updater()) release_update_record(arguments, *service);
    answer.succeed(nullptr);
    routed = true;
  }
  if (!routed) {
    answer.reject("command " + full_name(set, command) + " is not supported on this platform");
  }
}

}  // namespace

namespace {

// The envelope's member with this key; null when absent. A key given twice
// makes the envelope no command call.
Result<const json::Node*, std::string> envelope_member(const json::Node& envelope, std::string_view key) {
  const json::Node* found = nullptr;
  for (const json::Node::Member& member : envelope.members) {
    if (member.key != key) continue;
    if (found != nullptr) return unexpected("the page sent a command call with a duplicate field `" + member.key + "`");
    found = &member.value;
  }
  return found;
}

}  // namespace

// Read by the strict reader that keeps repeated members, so that a member
// given twice is refused here as the store's records refuse it, rather than
// silently taking the last one.
Result<PageMessage, std::string> parse_page_message(std::string_view text) {
  auto parsed = json::Document::parse(text);
  if (!parsed || parsed->root().kind != json::Node::Kind::Object) {
    return unexpected(std::string("the page sent a message that is not a command call"));
  }
  auto name = envelope_member(parsed->root(), "cmd");
  if (!name) return unexpected(std::move(name).error());
  if (*name == nullptr || (*name)->kind != json::Node::Kind::String) {
    return unexpected(std::string("the page sent a command call without a name"));
  }
  auto arguments = envelope_member(parsed->root(), "args");
  if (!arguments) return unexpected(std::move(arguments).error());
  PageMessage message;
  message.command = (*name)->text;
  if (*arguments == nullptr || (*arguments)->kind == json::Node::Kind::Null) {
    message.arguments = json::Json::object();
    return message;
  }
  auto unique = arguments_without_repeats(message.command, **arguments);
  if (!unique) return unexpected(std::move(unique).error());
  message.arguments = std::move(unique).value();
  return message;
}

std::string reply_envelope(bool success, const json::Json& value) {
  json::Json envelope = json::Json::object();
  envelope["ok"] = success;
  envelope[success ? "value" : "error"] = value;
  return json::render_compact(envelope);
}

bool is_page_origin(std::string_view uri) {
  if (uri.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
  if (uri.size() == kPageOrigin.size()) return true;
  const char next = uri[kPageOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::pair<std::string, std::string>> split_shell_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return std::pair{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool is_granted_shell_command(std::string_view set, std::string_view command) {
  for (const GrantedSet& granted : granted_sets()) {
    if (granted.set != set) continue;
    return std::find(granted.commands.begin(), granted.commands.end(), command) !=
           granted.commands.end();
  }
  return false;
}

FileDialogOptions read_file_dialog_options(const json::Json& arguments) {
  FileDialogOptions options;
  if (!arguments.is_object()) return options;
  const json::Json& given = arguments.contains("options") && arguments["options"].is_object()
                                ? arguments["options"]
                                : arguments;
  options.title = text_member(given, "title").value_or("");
  options.multiple = flag_member(given, "multiple");
  options.directory = flag_member(given, "directory");
  options.default_path = text_member(given, "defaultPath");
  const auto filters = given.find("filters");
  if (filters != given.end() && filters->is_array()) {
    for (const json::Json& filter : *filters) {
      if (!filter.is_object()) continue;
      DialogFilter read;
      read.name = text_member(filter, "name").value_or("");
      const auto extensions = filter.find("extensions");
      if (extensions != filter.end() && extensions->is_array()) {
        for (const json::Json& extension : *extensions) {
          if (extension.is_string()) read.extensions.push_back(extension.get<std::string>());
        }
      }
      options.filters.push_back(std::move(read));
    }
  }
  return options;
}

void route_page_call(PageMessage message, Answer answer, ShellServices& services,
                     AppHandle& handle, AppState* state, AutomationHooks* automation) {
  answer.set_command(message.command);
  const auto shell_command = split_shell_command(message.command);
  if (!shell_command) {
    CommandCall call{message.command, json::Document::from_json(message.arguments),
                     std::move(answer)};
    if (!invoke_handler(std::move(call), handle, state)) answer_not_found(call);
    return;
  }
  const auto& [set, command] = *shell_command;
  if (set == "velkanter" && command == "page_ready") {
    services.page_ready();
    answer.succeed(nullptr);
    return;
  }
  if (set == "velkanter" && command == "output_shown") {
    const auto session_id = text_member(message.arguments, "sessionId");
    const auto bytes = unsigned_member(message.arguments, "bytes");
    if (!session_id || !bytes) {
      answer.reject(std::string("sessionId and bytes are required for ") + message.command);
      return;
    }
    services.output_shown(*session_id, *bytes);
    answer.succeed(nullptr);
    return;
  }
  if (set == "velkanter-test" && automation != nullptr) {
    if (!automation->handle(command, message.arguments, answer)) {
      answer.reject("command " + message.command + " not found");
    }
    return;
  }
  if (!is_granted_shell_command(set, command)) {
    answer.reject(message.command + " not allowed for the window main");
    return;
  }
  route_shell_command(set, command, message.arguments, services, handle, answer);
}

}  // namespace velkanter
