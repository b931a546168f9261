#include "forwarding/forward_commands.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "forwarding/forward_runner.hpp"

namespace velkanter::forwarding {
namespace {

AppError unknown_rule() { return AppError::validation("端口转发规则不存在"); }

}  // namespace

asio::awaitable<AppResult<ForwardRuleView>> add_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards,
                                                        std::string session_id, ForwardRuleDraft draft) {
  auto hosts = validate_forward_draft(draft);
  if (!hosts) co_return fail(std::move(hosts).error());
  std::shared_ptr<ForwardRule> rule = make_forward_rule(std::move(session_id), draft, std::move(*hosts));
  // Claimed before it is listed: a stop or removal the page sends as soon
  // as it sees the rule reaches the start.
  claim_forward_start(*rule);
  forwards.insert(rule);
  auto started = co_await start_forward_rule(rule, sessions);
  if (!started) {
    record_forward_error(*rule, display_app_error(started.error()));
    co_return fail(std::move(started).error());
  }
  co_return snapshot_forward_rule(*rule);
}

asio::awaitable<AppResult<ForwardRuleView>> start_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards,
                                                          std::string id) {
  std::shared_ptr<ForwardRule> rule = forwards.find(id);
  if (!rule) co_return fail(unknown_rule());
  // Active, or a start of it is under way: answered as it is.
  if (!claim_forward_start(*rule)) co_return snapshot_forward_rule(*rule);
  clear_forward_error(*rule);
  auto started = co_await start_forward_rule(rule, sessions);
  if (!started) co_return fail(std::move(started).error());
  co_return snapshot_forward_rule(*rule);
}

asio::awaitable<AppResult<ForwardRuleView>> stop_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards,
                                                         std::string id) {
  std::shared_ptr<ForwardRule> rule = forwards.find(id);
  if (!rule) co_return fail(unknown_rule());
  co_await stop_forward_rule(rule, sessions);
  co_return snapshot_forward_rule(*rule);
}

asio::awaitable<AppResult<void>> remove_forward(sessions::SessionRegistry& sessions, ForwardManager& forwards, std::string id) {
  std::shared_ptr<ForwardRule> rule = forwards.remove(id);
  if (rule) co_await stop_forward_rule(std::move(rule), sessions);
  co_return AppResult<void>{};
}

std::vector<ForwardRuleView> list_forwards(ForwardManager& forwards, std::optional<std::string> session_id) {
  return forwards.list(session_id);
}

asio::awaitable<void> stop_session_forwards(ForwardManager& forwards, sessions::SessionRegistry& sessions,
                                            std::string session_id) {
  for (auto& rule : forwards.active_rules_of(session_id)) co_await stop_forward_rule(rule, sessions);
}

}  // namespace velkanter::forwarding
