#pragma once
// The registries of the managed state as command arguments, for bodies that
// need only those; declared here rather than with core's descriptors, since
// their types belong to the rooms above core.

#include <functional>

#include "core/command_arguments.hpp"
#include "forwarding/forward_manager.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::app {

struct SessionsArgument {
  using value_type = std::reference_wrapper<sessions::SessionRegistry>;
  static constexpr bool from_arguments = false;
  static ArgResult<value_type> read(const CallContext& call);
};
struct ForwardsArgument {
  using value_type = std::reference_wrapper<forwarding::ForwardManager>;
  static constexpr bool from_arguments = false;
  static ArgResult<value_type> read(const CallContext& call);
};

}  // namespace velkanter::app
