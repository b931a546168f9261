#pragma once
// Putting a rule into service and taking it out again. A local or dynamic
// rule runs as a local listener; a remote rule as a request to the server,
// whose channels find the rule's target in the session's
// RemoteForwardRegistry.

#include "core/asio.hpp"

#include <memory>

#include "core/app_error.hpp"
#include "forwarding/forward_rule.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter {

// For a rule that is not active. Errors: Io "无法监听 …" (local, dynamic:
// the port is bound first, so a missing session is found after it was
// freed again), SessionNotFound, Ssh "远程转发启动失败：<reason>".
asio::awaitable<AppResult<void>> start_forward_rule(std::shared_ptr<ForwardRule> rule, SessionRegistry& sessions);

// Does nothing for a rule that is not active; of two stops at once only one
// does the work. Connections already relayed go on and are still counted.
// Never fails: a session that is gone, or a server that will not cancel, is
// skipped.
asio::awaitable<void> stop_forward_rule(std::shared_ptr<ForwardRule> rule, SessionRegistry& sessions);

}  // namespace velkanter
