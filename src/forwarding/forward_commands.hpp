#pragma once
// The page's forward commands. Each takes the manager's locks one after the
// other, never together, and holds neither while a rule starts or stops; its
// own reference keeps the rule alive meanwhile.

#include "core/asio.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "forwarding/forward_manager.hpp"
#include "forwarding/forward_rule.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::forwarding {

// Records the rule (the session id is taken as given) and starts it. A start
// that fails still leaves the rule listed, inactive, with the failure's
// display text as its error, and answers that failure.
asio::awaitable<AppResult<ForwardRuleView>> add_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards,
                                                        std::string session_id, ForwardRuleDraft draft);
// An active rule, or one being started, is answered as it is. Otherwise its
// error is emptied and it starts; a failure is answered, not recorded.
// "端口转发规则不存在" for an unknown id. A stop, removal or disconnect that
// comes while a start waits leaves the rule inactive once the start is over.
asio::awaitable<AppResult<ForwardRuleView>> start_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards,
                                                          std::string id);
asio::awaitable<AppResult<ForwardRuleView>> stop_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards,
                                                         std::string id);
// Unlists the rule, then stops it; an unknown id is no error.
asio::awaitable<AppResult<void>> remove_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards, std::string id);

std::vector<ForwardRuleView> list_forwards(ForwardManager& forwards, std::optional<std::string> session_id);

// Stops the session's active rules (and asks those being started to stop)
// one after the other; they stay listed,
// inactive. Runs while the session is still registered, so that a remote
// rule can still be cancelled on its server. Never fails.
asio::awaitable<void> stop_session_forwards(ForwardManager& forwards, sessions::SessionRegistry& sessions,
                                            std::string session_id);

}  // namespace velkanter::forwarding
