#pragma once
// Turning a typed body into a row of the command table. A row is one line:
//
//   sync_row<&store::delete_connection, arg::ConnectionsPath, arg::WorkbenchPath,
//            arg::Text<"id">>("delete_connection")
//
// The body's parameters are the descriptors' values in the same order. It
// answers a value, an AppResult<value> or nothing (null); the value reaches
// the page through AnswerForm, a failure through error_to_json.

#include <algorithm>
#include "core/asio.hpp"
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/answer.hpp"
#include "core/app_error.hpp"
#include "core/command_arguments.hpp"
#include "core/command_call.hpp"
#include "core/command_catalog.hpp"
#include "core/runtime.hpp"
#include "core/json.hpp"

namespace velkanter {

// The top's state (app/app_state.hpp), which core hands on and never looks into.
namespace app {
class AppState;
}  // namespace app

// The JSON form of a success value. Subsystems specialise it for their
// records before their rows are instantiated.
template <class T>
struct AnswerForm;

template <>
struct AnswerForm<json::Json> {
  static json::Json of(json::Json value) { return value; }
};
template <>
struct AnswerForm<std::string> {
  static json::Json of(const std::string& value) { return value; }
};
template <>
struct AnswerForm<bool> {
  static json::Json of(bool value) { return value; }
};
template <>
struct AnswerForm<std::uint32_t> {
  static json::Json of(std::uint32_t value) { return value; }
};
template <>
struct AnswerForm<std::uint64_t> {
  static json::Json of(std::uint64_t value) { return value; }
};
template <class T>
struct AnswerForm<std::vector<T>> {
  static json::Json of(const std::vector<T>& items) {
    json::Json out = json::Json::array();
    for (const T& item : items) out.push_back(AnswerForm<T>::of(item));
    return out;
  }
};

template <class T>
struct IsAppResult : std::false_type {};
template <class T>
struct IsAppResult<Result<T, AppError>> : std::true_type {};

template <class T>
json::Json answer_json(T&& value) {
  return AnswerForm<std::remove_cvref_t<T>>::of(std::forward<T>(value));
}

// Answers the body's outcome: null for nothing, the value's form, or the
// error's form.
template <class Outcome>
void answer_outcome(Answer& answer, Outcome&& outcome) {
  using Plain = std::remove_cvref_t<Outcome>;
  if constexpr (IsAppResult<Plain>::value) {
    if (!outcome) {
      answer.reject(error_to_json(outcome.error()));
    } else if constexpr (std::is_void_v<typename Plain::value_type>) {
      answer.succeed(nullptr);
    } else {
      answer.succeed(answer_json(std::move(outcome).value()));
    }
  } else {
    answer.succeed(answer_json(std::forward<Outcome>(outcome)));
  }
}

template <auto Body, class Values>
void run_body_and_answer(Answer& answer, Values&& values) {
  using Outcome = decltype(std::apply(Body, std::forward<Values>(values)));
  if constexpr (std::is_void_v<Outcome>) {
    std::apply(Body, std::forward<Values>(values));
    answer.succeed(nullptr);
  } else {
    answer_outcome(answer, std::apply(Body, std::forward<Values>(values)));
  }
}

// Inline and sync rows: read, run and answer on the calling thread.
using RunNow = void (*)(CommandCall& call, AppHandle& handle, app::AppState* state);
// Async rows: the coroutine that reads, runs and answers on the runtime.
using RunAsTask = asio::awaitable<void> (*)(CommandCall call, AppHandle& handle, app::AppState& state);

// Reads only the page's arguments of a row (first_argument_rejection).
using CheckArguments = std::optional<Rejection> (*)(const CallContext& call);

struct CommandRow {
  std::string_view name;
  ExecutionKind kind;
  RunNow run_now = nullptr;
  RunAsTask run_as_task = nullptr;
  CheckArguments check_arguments = nullptr;
};

template <auto Body, class... Args>
void run_now(CommandCall& call, AppHandle& handle, app::AppState* state) {
  const CallContext context{call.name, call.arguments, handle, state};
  auto values = read_arguments<Args...>(context);
  if (!values) {
    call.answer.reject(json::Json(std::move(values).error()));
    return;
  }
  run_body_and_answer<Body>(call.answer, std::move(values).value());
}

// `Body` of an async row answers an awaitable of its outcome.
template <auto Body, class... Args>
asio::awaitable<void> run_as_task(CommandCall call, AppHandle& handle, app::AppState& state) {
  try {
    const CallContext context{call.name, call.arguments, handle, &state};
    auto values = read_arguments<Args...>(context);
    if (!values) {
      call.answer.reject(json::Json(std::move(values).error()));
      co_return;
    }
    answer_outcome(call.answer, co_await std::apply(Body, std::move(values).value()));
  } catch (...) {
    // The page's call must end even when the body broke down.
    call.answer.reject(json::Json(describe_exception(std::current_exception())));
  }
}

// Inline and sync rows whose body reaches the keyring. The keyring may hold
// its answer for as long as its unlock prompt waits for the user, so the
// arguments are read here (a rejection still answers at once), and the body
// runs on the state's credential worker, after every keyring call asked for
// before it, and answers from there when it ends. The calling (UI) thread
// goes on at once.
template <auto Body, class... Args>
void run_on_credential_worker(CommandCall& call, AppHandle& handle, app::AppState* state) {
  const CallContext context{call.name, call.arguments, handle, state};
  auto values = read_arguments<Args...>(context);
  if (!values) {
    call.answer.reject(json::Json(std::move(values).error()));
    return;
  }
  auto worker = arg::CredentialWorker::read(context);
  if (!worker) {
    call.answer.reject(json::Json(std::move(worker).error()));
    return;
  }
  worker->get().post([answer = std::move(call.answer), values = std::move(values).value()]() mutable {
    try {
      run_body_and_answer<Body>(answer, std::move(values));
    } catch (...) {
      answer.reject(json::Json(describe_exception(std::current_exception())));
    }
  });
}

template <auto Body, class... Args>
constexpr CommandRow inline_row(std::string_view name) {
  return {name, ExecutionKind::Inline, &run_now<Body, Args...>, nullptr,
          &first_argument_rejection<Args...>};
}
template <auto Body, class... Args>
constexpr CommandRow sync_row(std::string_view name) {
  return {name, ExecutionKind::Sync, &run_now<Body, Args...>, nullptr,
          &first_argument_rejection<Args...>};
}
template <auto Body, class... Args>
constexpr CommandRow keyring_inline_row(std::string_view name) {
  return {name, ExecutionKind::Inline, &run_on_credential_worker<Body, Args...>, nullptr,
          &first_argument_rejection<Args...>};
}
template <auto Body, class... Args>
constexpr CommandRow keyring_sync_row(std::string_view name) {
  return {name, ExecutionKind::Sync, &run_on_credential_worker<Body, Args...>, nullptr,
          &first_argument_rejection<Args...>};
}
template <auto Body, class... Args>
constexpr CommandRow async_row(std::string_view name) {
  return {name, ExecutionKind::Async, nullptr, &run_as_task<Body, Args...>,
          &first_argument_rejection<Args...>};
}

// The rows in name order, for the binary search of find_row.
template <std::size_t N>
constexpr std::array<CommandRow, N> sorted_rows(std::array<CommandRow, N> rows) {
  std::sort(rows.begin(), rows.end(),
            [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; });
  return rows;
}

// Whether every row names a catalogued command once, with its kind.
template <std::size_t N>
constexpr bool rows_agree_with_catalog(const std::array<CommandRow, N>& sorted) {
  for (std::size_t i = 0; i < N; ++i) {
    const CommandSpec* spec = find_command_spec(sorted[i].name);
    if (spec == nullptr || spec->kind != sorted[i].kind) return false;
    if (i > 0 && sorted[i - 1].name == sorted[i].name) return false;
  }
  return true;
}

// Exact, byte for byte; allocates nothing.
constexpr const CommandRow* find_row(std::span<const CommandRow> sorted, std::string_view name) {
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  const auto found = std::lower_bound(
      sorted.begin(), sorted.end(), name,
      [](const CommandRow& row, std::string_view wanted) { return row.name < wanted; });
  if (found == sorted.end() || found->name != name) return nullptr;
  return &*found;
}

}  // namespace velkanter
