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

namespace velkanter::forwarding {

// Marks the rule as being started; false when it is active or being
// started already. Every start_forward_rule follows a claim that succeeded.
bool claim_forward_start(ForwardRule& rule);

// For a rule claimed by claim_forward_start. Errors: Io "无法监听 …" (local,
// dynamic: the port is bound first, so a missing session is found after it
// was freed again), SessionNotFound, Ssh "远程转发启动失败：<reason>". A stop
// that came while it waited is honoured at its end: what it opened is
// closed again, and the rule stays inactive without an error.
asio::awaitable<AppResult<void>> start_forward_rule(std::shared_ptr<ForwardRule> rule, sessions::SessionRegistry& sessions);

// Does nothing for a rule that is neither active nor being started; of two
// stops at once only one does the work. A rule being started is only asked
// to stop (see start_forward_rule). Connections already relayed go on and
// are still counted. Never fails: a session that is gone, or a server that
// will not cancel, is skipped.
asio::awaitable<void> stop_forward_rule(std::shared_ptr<ForwardRule> rule, sessions::SessionRegistry& sessions);

}  // namespace velkanter::forwarding
