#pragma once
// The one entry of every page command. The shell calls invoke_handler on its
// UI thread, one call at a time. Inline and sync commands run and answer
// before it returns; async commands move into a task of the state's runtime
// and answer from a worker thread when their body ends.

#include <span>

#include "core/app_handle.hpp"
#include "core/command_binding.hpp"
#include "core/command_call.hpp"

namespace velkanter::app {

class AppState;

// The registered rows in name order (command_table.cpp).
std::span<const CommandRow> registered_commands();

// Runs the call through the given rows. A name found there is handled: the
// call is taken and answered exactly once, now or from its task. Any other
// name is not handled and the call is left untouched, unanswered, for the
// shell's own answer. `handle` must outlive the tasks (it lives as long as
// the shell); a missing `state` rejects every command that needs it.
bool dispatch_call(std::span<const CommandRow> rows, CommandCall&& call, AppHandle& handle,
                   AppState* state);

// dispatch_call over the registered rows.
bool invoke_handler(CommandCall&& call, AppHandle& handle, AppState* state);

// The shell's answer to a name that was not handled: "command <name> not found".
void answer_not_found(CommandCall& call);

}  // namespace velkanter::app
