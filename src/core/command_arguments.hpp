#pragma once
// Reading a command's arguments from its JSON object, one descriptor per
// argument. A row lists its descriptors in the order of the handler's
// parameters. The page's arguments are read first, in that order, and only
// then the inputs taken from the managed state, so that a rejection always
// names the first bad argument of the row; the first that fails ends the call
// with the shell's rejection text, before the body runs.
//
//   arg::Text<"sessionId">, arg::OptU64<"timeoutSecs">,
//   arg::Record<"draft", ConnectionDraft, &store::read_connection_draft>,
//   arg::State, arg::Handle, arg::ConnectionsPath, ...

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/ordered_worker.hpp"
#include "core/result.hpp"
#include "core/json.hpp"

namespace velkanter {

// The top's state (app/app_state.hpp), which core hands on and never looks into.
namespace app {
class AppState;
}  // namespace app

// What a descriptor reads from.
struct CallContext {
  std::string_view command;
  const json::Document& arguments;
  AppHandle& handle;
  app::AppState* state;
};

// The shell's rejection text, answered as a JSON string.
using Rejection = std::string;
template <class T>
using ArgResult = Result<T, Rejection>;

// "command <name> missing required key <key>"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `<key>` for command `<name>`: <reader message>"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reader_message);
// "state not managed for field `state` on command `<name>`"
std::string missing_state_text(std::string_view command);
// "command <name> not found"
std::string not_found_text(std::string_view command);

// The arguments of a call that arrive as text (the page's message, the
// invoke tool's command line), as a JSON value. A member given twice,
// wherever it stands, is refused as the record readers refuse it:
// "invalid args `<key>` for command `<name>`: duplicate field `<member>`",
// where <key> is the argument it stands in.
ArgResult<json::Json> arguments_without_repeats(std::string_view command, const json::Node& arguments);

// The member of the arguments object with this key, or null when it is
// absent (or the arguments are no object at all).
const json::Node* find_argument(const json::Document& arguments, std::string_view key);

// An argument key usable as a template argument: Text<"sessionId">.
template <std::size_t N>
struct ArgKey {
  char text[N]{};
  constexpr ArgKey(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class T>
using NodeReader = json::ReadResult<T> (*)(const json::Document&, const json::Node&);

template <class T>
ArgResult<T> read_required_argument(const CallContext& call, std::string_view key,
                                    NodeReader<T> read) {
  const json::Node* node = find_argument(call.arguments, key);
  if (node == nullptr) return unexpected(missing_key_text(call.command, key));
  auto value = read(call.arguments, *node);
  if (!value) return unexpected(invalid_args_text(call.command, key, value.error()));
  return std::move(value).value();
}

// Absent and null are both none and never fail.
template <class T>
ArgResult<std::optional<T>> read_optional_argument(const CallContext& call, std::string_view key,
                                                   NodeReader<T> read) {
  const json::Node* node = find_argument(call.arguments, key);
  if (node == nullptr || node->kind == json::Node::Kind::Null) return std::optional<T>{};
  auto value = read(call.arguments, *node);
  if (!value) return unexpected(invalid_args_text(call.command, key, value.error()));
  return std::optional<T>{std::move(value).value()};
}

namespace arg {

template <ArgKey Key, class T, NodeReader<T> Read>
struct Required {
  using value_type = T;
  static constexpr bool from_arguments = true;
  static ArgResult<T> read(const CallContext& call) {
    return read_required_argument<T>(call, Key.view(), Read);
  }
};

template <ArgKey Key, class T, NodeReader<T> Read>
struct Optional {
  using value_type = std::optional<T>;
  static constexpr bool from_arguments = true;
  static ArgResult<value_type> read(const CallContext& call) {
    return read_optional_argument<T>(call, Key.view(), Read);
  }
};

// A JSON array of strings.
json::ReadResult<std::vector<std::string>> read_text_list(const json::Document& doc,
                                                          const json::Node& node);

// A JSON array of two-element arrays of strings.
json::ReadResult<std::vector<std::pair<std::string, std::string>>> read_text_pairs(const json::Document& doc,
                                                                                  const json::Node& node);

// One of `Names` (in the enumeration's order) as a JSON string.
template <class E, const auto& Names>
json::ReadResult<E> read_enumeration(const json::Document& doc, const json::Node& node) {
  const std::vector<std::string_view> names(Names.begin(), Names.end());
  auto index = json::read_variant(doc, node, names);
  if (!index) return json::read_fail(std::move(index).error());
  return static_cast<E>(*index);
}

template <ArgKey Key>
using Text = Required<Key, std::string, &json::read_text>;
template <ArgKey Key>
using OptText = Optional<Key, std::string, &json::read_text>;
template <ArgKey Key>
using Bool = Required<Key, bool, &json::read_bool>;
template <ArgKey Key>
using OptBool = Optional<Key, bool, &json::read_bool>;
template <ArgKey Key>
using U16 = Required<Key, std::uint16_t, &json::read_u16>;
template <ArgKey Key>
using U32 = Required<Key, std::uint32_t, &json::read_u32>;
template <ArgKey Key>
using OptU64 = Optional<Key, std::uint64_t, &json::read_u64>;
template <ArgKey Key>
using TextList = Required<Key, std::vector<std::string>, &read_text_list>;
template <ArgKey Key>
using TextPairList = Required<Key, std::vector<std::pair<std::string, std::string>>, &read_text_pairs>;
template <ArgKey Key, class E, const auto& Names>
using Enumeration = Required<Key, E, &read_enumeration<E, Names>>;
// A record in its own JSON form, read by the record's reader.
template <ArgKey Key, class T, NodeReader<T> Read>
using Record = Required<Key, T, Read>;

// Inputs that do not come from the JSON object.
struct State {
  using value_type = std::reference_wrapper<app::AppState>;
  static constexpr bool from_arguments = false;
  static ArgResult<value_type> read(const CallContext& call);
};
struct Handle {
  using value_type = std::reference_wrapper<AppHandle>;
  static constexpr bool from_arguments = false;
  static ArgResult<value_type> read(const CallContext& call) { return std::ref(call.handle); }
};
// The store paths of the managed state, for bodies that take only a path.
struct ConnectionsPath {
  using value_type = std::reference_wrapper<const std::filesystem::path>;
  static constexpr bool from_arguments = false;
  static ArgResult<value_type> read(const CallContext& call);
};
struct WorkbenchPath {
  using value_type = std::reference_wrapper<const std::filesystem::path>;
  static constexpr bool from_arguments = false;
  static ArgResult<value_type> read(const CallContext& call);
};
// The state's worker for keyring calls (core/command_binding.hpp).
struct CredentialWorker {
  using value_type = std::reference_wrapper<OrderedWorker>;
  static constexpr bool from_arguments = false;
  static ArgResult<value_type> read(const CallContext& call);
};

}  // namespace arg

template <class... Args>
using ArgumentValues = std::tuple<typename Args::value_type...>;

namespace detail {

template <class... Args, std::size_t... I>
ArgResult<ArgumentValues<Args...>> read_in_order(const CallContext& call,
                                                 std::index_sequence<I...>) {
  std::tuple<std::optional<typename Args::value_type>...> slots;
  Rejection rejection;
  // Each fold stops at the first failure, so later arguments are not read.
  const auto read_pass = [&]([[maybe_unused]] bool arguments_pass) {
    return ([&] {
      if (Args::from_arguments != arguments_pass) return true;
      auto value = Args::read(call);
      if (!value) {
        rejection = std::move(value).error();
        return false;
      }
      std::get<I>(slots).emplace(std::move(value).value());
      return true;
    }() && ...);
  };
  const bool complete = read_pass(true) && read_pass(false);
  if (!complete) return unexpected(std::move(rejection));
  return ArgumentValues<Args...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

template <class... Args>
ArgResult<ArgumentValues<Args...>> read_arguments(const CallContext& call) {
  return detail::read_in_order<Args...>(call, std::index_sequence_for<Args...>{});
}

// The rejection of the first page argument that does not read, or none. Only
// the JSON object is read: nothing of the managed state is touched, no body
// runs. This is how the fuzz target reaches every row's readers.
template <class... Args>
std::optional<Rejection> first_argument_rejection([[maybe_unused]] const CallContext& call) {
  std::optional<Rejection> rejection;
  (void)([&] {
    if constexpr (Args::from_arguments) {
      auto value = Args::read(call);
      if (!value) {
        rejection = std::move(value).error();
        return false;
      }
    }
    return true;
  }() && ...);
  return rejection;
}

// A row's descriptors as one type, for rows whose task reads them itself.
template <class... Args>
struct ArgumentList {
  static ArgResult<ArgumentValues<Args...>> read(const CallContext& call) {
    return read_arguments<Args...>(call);
  }
  static std::optional<Rejection> check(const CallContext& call) {
    return first_argument_rejection<Args...>(call);
  }
};

}  // namespace velkanter
