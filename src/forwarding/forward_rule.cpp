#include "forwarding/forward_rule.hpp"

#include <array>

#include "platform/random.hpp"
#include "platform/unicode.hpp"

namespace velkanter::forwarding {
namespace {

constexpr std::array<std::string_view, 3> kKindNames{"local", "remote", "dynamic"};

json::ReadResult<ForwardKind> read_kind(const json::Document& doc, const json::Node& node) {
  auto index = json::read_variant(doc, node, {kKindNames.begin(), kKindNames.end()});
  if (!index) return json::read_fail(std::move(index).error());
  return static_cast<ForwardKind>(*index);
}

// The system's calls and the SSH requests take a host as a C string, which
// ends at a NUL: the host used would be another than the one listed.
bool holds_nul(std::string_view host) { return host.find('\0') != std::string_view::npos; }

AppError nul_in_host() { return AppError::validation("主机地址不能包含空字符"); }

}  // namespace

std::string_view forward_kind_name(ForwardKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

json::ReadResult<ForwardRuleDraft> read_forward_draft(const json::Document& doc, const json::Node& node) {
  using Draft = ForwardRuleDraft;
  const std::vector<json::Field<Draft>> fields{
      {"kind", true, json::into<Draft, ForwardKind>(&Draft::kind, read_kind)},
      {"bind_host", true, json::into<Draft, std::string>(&Draft::bind_host, json::read_text)},
      {"bind_port", true, json::into<Draft, std::uint16_t>(&Draft::bind_port, json::read_u16)},
      {"target_host", true, json::into<Draft, std::string>(&Draft::target_host, json::read_text)},
      {"target_port", true, json::into<Draft, std::uint16_t>(&Draft::target_port, json::read_u16)},
  };
  return json::read_record(doc, node, "struct ForwardRuleDraft", fields, Draft{}, json::ArrayForm::Complete);
}

AppResult<NormalisedHosts> validate_forward_draft(const ForwardRuleDraft& draft) {
  NormalisedHosts hosts{platform::trim_white_space(draft.bind_host), platform::trim_white_space(draft.target_host)};
  if (hosts.bind_host.empty()) hosts.bind_host = "127.0.0.1";
  if (draft.bind_port == 0) return fail(AppError::validation("绑定端口必须在 1–65535 之间"));
  if (holds_nul(hosts.bind_host)) return fail(nul_in_host());
  if (draft.kind == ForwardKind::Dynamic) return hosts;
  if (hosts.target_host.empty() || draft.target_port == 0) {
    return fail(AppError::validation("目标主机和端口不能为空"));
  }
  if (holds_nul(hosts.target_host)) return fail(nul_in_host());
  return hosts;
}

std::shared_ptr<ForwardRule> make_forward_rule(std::string session_id, const ForwardRuleDraft& draft,
                                               NormalisedHosts hosts) {
  auto rule = std::make_shared<ForwardRule>();
  rule->id = platform::new_uuid_v4();
  rule->session_id = std::move(session_id);
  rule->kind = draft.kind;
  rule->bind_host = std::move(hosts.bind_host);
  rule->bind_port = draft.bind_port;
  rule->target_host = std::move(hosts.target_host);
  rule->target_port = draft.target_port;
  return rule;
}

void record_forward_error(ForwardRule& rule, std::string text) {
  std::lock_guard lock(rule.error_mutex);
  rule.error = std::move(text);
}

void clear_forward_error(ForwardRule& rule) {
  std::lock_guard lock(rule.error_mutex);
  rule.error.reset();
}

bool forward_rule_running(ForwardRule& rule) {
  std::lock_guard lock(rule.task_mutex);
  return rule.starting || rule.active.load();
}

ForwardRuleView snapshot_forward_rule(ForwardRule& rule) {
  ForwardRuleView view;
  static_cast<ForwardRuleFields&>(view) = rule;
  view.active = rule.active.load();
  view.active_connections = rule.counters->active_connections.load();
  view.bytes_sent = rule.counters->bytes_sent.load();
  view.bytes_received = rule.counters->bytes_received.load();
  std::lock_guard lock(rule.error_mutex);
  view.error = rule.error;
  return view;
}

json::Json forward_rule_view_to_json(const ForwardRuleView& view) {
  json::Json out = json::Json::object();
  out["id"] = view.id;
  out["session_id"] = view.session_id;
  out["kind"] = forward_kind_name(view.kind);
  out["bind_host"] = view.bind_host;
  out["bind_port"] = view.bind_port;
  out["target_host"] = view.target_host;
  out["target_port"] = view.target_port;
  out["active"] = view.active;
  out["active_connections"] = view.active_connections;
  out["bytes_sent"] = view.bytes_sent;
  out["bytes_received"] = view.bytes_received;
  out["error"] = view.error ? json::Json(*view.error) : json::Json(nullptr);
  return out;
}

}  // namespace velkanter::forwarding
