#include "app/dispatch.hpp"

#include <exception>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "core/runtime.hpp"

namespace velkanter::app {
namespace {

void run_on_runtime(const CommandRow& row, CommandCall call, AppHandle& handle, AppState* state) {
  if (state == nullptr) {
    // The runtime belongs to the state: without it there is nowhere to run.
    call.answer.reject(json::Json(missing_state_text(call.name)));
    return;
  }
  // An unanswered call answers as its frame unwinds: the log line is all
  // that is left to do.
  const std::string task_name = "命令 " + call.name;
  spawn_task(state->runtime.executor(), task_name, row.run_as_task(std::move(call), handle, *state));
}

void run_here(const CommandRow& row, CommandCall call, AppHandle& handle, AppState* state) {
  try {
    row.run_now(call, handle, state);
  } catch (...) {
    // No exception may reach the shell's event loop; the page still gets
    // its answer.
    call.answer.reject(json::Json(describe_exception(std::current_exception())));
  }
}

}  // namespace

bool dispatch_call(std::span<const CommandRow> rows, CommandCall&& call, AppHandle& handle,
                   AppState* state) {
  const CommandRow* row = find_row(rows, call.name);
  if (row == nullptr) return false;
  CommandCall taken = std::move(call);
  taken.answer.set_command(taken.name);
  if (row->kind == ExecutionKind::Async) {
    run_on_runtime(*row, std::move(taken), handle, state);
  } else {
    run_here(*row, std::move(taken), handle, state);
  }
  return true;
}

bool invoke_handler(CommandCall&& call, AppHandle& handle, AppState* state) {
  return dispatch_call(registered_commands(), std::move(call), handle, state);
}

void answer_not_found(CommandCall& call) {
  call.answer.reject(json::Json(not_found_text(call.name)));
}

}  // namespace velkanter::app
