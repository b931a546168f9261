#pragma once
// The shell's own operations, "plugin:<set>|<command>": the commands the
// window "main" is granted, and one row per operation the shell carries out,
// its arguments read by the same `arg::` descriptors as the command table
// (app/command_table.cpp). A granted command without a row is one this
// platform does not support.

#include <span>
#include <string_view>

#include "app/page_bridge.hpp"
#include "core/command_arguments.hpp"

namespace velkanter::app {

// What a row's body works with besides its argument values. `arguments` is
// the page's object as it came, for the members that a body hands on whole
// (a payload, the dialog options, an updater record).
struct ShellCall {
  std::string_view set;
  std::string_view command;
  const json::Json& arguments;
  ShellServices& services;
  AppHandle& handle;
  Answer& answer;
};

using RunShellRow = void (*)(const CallContext& context, ShellCall& call);

struct ShellRow {
  std::string_view set;
  std::string_view command;
  RunShellRow run;
  // The shell script's own messages, which the grants do not list.
  bool ungranted = false;
};

// Whether the main window's page holds the permission for this shell command.
bool is_granted_shell_command(std::string_view set, std::string_view command);

// The row of exactly this set and command, or none.
const ShellRow* find_shell_row(std::string_view set, std::string_view command);

// A member the shell's operations read leniently: absent, null or of
// another type, it is none, and the body answers its own text.
template <ArgKey Key, class T, NodeReader<T> Read>
struct LenientArgument {
  using value_type = std::optional<T>;
  static constexpr bool from_arguments = true;
  static ArgResult<value_type> read(const CallContext& call) {
    const json::Node* node = find_argument(call.arguments, Key.view());
    if (node == nullptr) return value_type{};
    auto value = Read(call.arguments, *node);
    if (!value) return value_type{};
    return value_type{std::move(value).value()};
  }
};

template <ArgKey Key>
using LenientText = LenientArgument<Key, std::string, &json::read_text>;
template <ArgKey Key>
using LenientU64 = LenientArgument<Key, std::uint64_t, &json::read_u64>;

}  // namespace velkanter::app
