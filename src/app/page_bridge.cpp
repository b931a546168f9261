#include "app/page_bridge.hpp"

#include "core/command_arguments.hpp"

#include <algorithm>
#include <array>

#include "app/app_context.hpp"
#include "core/command_call.hpp"
#include "app/dispatch.hpp"
#include "app/shell_command_table.hpp"

namespace velkanter::app {
namespace {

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

namespace {

void run_shell_row(const ShellRow& row, const PageMessage& message, std::string_view set,
                   std::string_view command, Answer& answer, ShellServices& services,
                   AppHandle& handle, AppState* state) {
  const json::Document arguments = json::Document::from_json(message.arguments);
  const CallContext context{message.command, arguments, handle, state};
  ShellCall call{set, command, message.arguments, services, handle, answer};
  row.run(context, call);
}

}  // namespace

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
  const ShellRow* row = find_shell_row(set, command);
  if (row != nullptr && row->ungranted) {
    run_shell_row(*row, message, set, command, answer, services, handle, state);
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
  if (row == nullptr) {
    answer.reject("command " + message.command + " is not supported on this platform");
    return;
  }
  run_shell_row(*row, message, set, command, answer, services, handle, state);
}

}  // namespace velkanter::app
