// The arguments that come from the application's own state rather than from
// the page. Declared with the other descriptors (the registries in
// app/state_arguments.hpp); defined here, where the state's shape is known.

#include "app/state_arguments.hpp"

#include "app/app_state.hpp"
#include "core/command_arguments.hpp"

namespace velkanter {

ArgResult<arg::State::value_type> arg::State::read(const CallContext& call) {
  if (call.state == nullptr) return unexpected(missing_state_text(call.command));
  return std::ref(*call.state);
}

ArgResult<arg::ConnectionsPath::value_type> arg::ConnectionsPath::read(const CallContext& call) {
  if (call.state == nullptr) return unexpected(missing_state_text(call.command));
  return std::cref(call.state->connections_path);
}

ArgResult<arg::WorkbenchPath::value_type> arg::WorkbenchPath::read(const CallContext& call) {
  if (call.state == nullptr) return unexpected(missing_state_text(call.command));
  return std::cref(call.state->workbench_path);
}

ArgResult<arg::CredentialWorker::value_type> arg::CredentialWorker::read(const CallContext& call) {
  if (call.state == nullptr) return unexpected(missing_state_text(call.command));
  return std::ref(call.state->credential_worker);
}

}  // namespace velkanter

namespace velkanter::app {

ArgResult<SessionsArgument::value_type> SessionsArgument::read(const CallContext& call) {
  if (call.state == nullptr) return unexpected(missing_state_text(call.command));
  return std::ref(call.state->sessions);
}

ArgResult<ForwardsArgument::value_type> ForwardsArgument::read(const CallContext& call) {
  if (call.state == nullptr) return unexpected(missing_state_text(call.command));
  return std::ref(call.state->forwards);
}

}  // namespace velkanter::app
