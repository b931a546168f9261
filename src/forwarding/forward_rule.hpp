#pragma once
// A forward rule: one port forward the user defined on one SSH session, the
// draft the page proposes it with, and the snapshot the page reads back.
// Rules live in memory only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/forward_counters.hpp"
#include "core/json.hpp"

namespace velkanter::forwarding {

enum class ForwardKind {
  Local,    // a local listener whose connections go to the rule's target
  Remote,   // the server listens; its connections come back to the target
  Dynamic,  // a local SOCKS5 listener; each client names its own target
};

std::string_view forward_kind_name(ForwardKind kind);

struct ForwardRuleDraft {
  ForwardKind kind = ForwardKind::Local;
  std::string bind_host;
  std::uint16_t bind_port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
};

// The draft in its JSON form: five keys, all required, others ignored; the
// kind as one of "local", "remote", "dynamic".
json::ReadResult<ForwardRuleDraft> read_forward_draft(const json::Document& doc, const json::Node& node);

struct NormalisedHosts {
  std::string bind_host;
  std::string target_host;
};

// Trims both hosts (Unicode white space); a blank bind host is "127.0.0.1".
// Validation "绑定端口必须在 1–65535 之间" for bind port 0, then, for a local
// or remote draft, "目标主机和端口不能为空" without a target host or port.
AppResult<NormalisedHosts> validate_forward_draft(const ForwardRuleDraft& draft);

// What a rule is, fixed at its creation: the draft's fields, normalised.
struct ForwardRuleFields {
  std::string id;
  std::string session_id;
  ForwardKind kind = ForwardKind::Local;
  std::string bind_host;
  std::uint16_t bind_port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
};

class ListenerHandle;

struct ForwardRule : ForwardRuleFields {
  // Set only by starting and stopping.
  std::atomic<bool> active{false};
  const std::shared_ptr<ForwardCounters> counters = std::make_shared<ForwardCounters>();

  std::mutex error_mutex;  // "转发错误锁"
  std::optional<std::string> error;
  std::mutex task_mutex;  // "转发任务锁"
  // The listener of a running local or dynamic rule.
  std::shared_ptr<ListenerHandle> task;
  // Under the task lock: a start is under way (it waits for the network),
  // and whether a stop came meanwhile. Such a stop only asks; the start
  // then closes what it opened instead of putting the rule into service.
  bool starting = false;
  bool stop_requested = false;
};

// Active, or being started: what a stop has to reach.
bool forward_rule_running(ForwardRule& rule);

// A new rule from a validated draft: a fresh id, inactive, counters at 0.
std::shared_ptr<ForwardRule> make_forward_rule(std::string session_id, const ForwardRuleDraft& draft,
                                               NormalisedHosts hosts);

// Replaces the rule's last failure text, or empties it.
void record_forward_error(ForwardRule& rule, std::string text);
void clear_forward_error(ForwardRule& rule);

// The rule as the page sees it: a copy, each counter read on its own.
struct ForwardRuleView : ForwardRuleFields {
  bool active = false;
  std::uint64_t active_connections = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::optional<std::string> error;
};

ForwardRuleView snapshot_forward_rule(ForwardRule& rule);
// Every key always present, in the page's order; error null when none.
json::Json forward_rule_view_to_json(const ForwardRuleView& view);

}  // namespace velkanter::forwarding
