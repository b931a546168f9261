#include "store/settings.hpp"

#include <cmath>
#include <type_traits>

#include "platform/random.hpp"
#include "store/record_fields.hpp"

namespace velkanter::store {
namespace {

using json::Document;
using json::Field;
using json::Node;
using json::ReadResult;

using record::read_text_list;

// Every settings member may be absent: the default stands in for it.
template <class R, class T>
Field<R> field(std::string_view name, T R::*member, json::ValueReader<std::type_identity_t<T>> read) {
  return record::field<R, T>(name, record::kOptional, member, std::move(read));
}

ReadResult<std::size_t> read_size(const Document& doc, const Node& node) {
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
  auto value = json::read_u64(doc, node);
  if (!value) return json::read_fail(std::move(value).error());
  return static_cast<std::size_t>(*value);
}

ReadResult<std::vector<AlertRule>> read_alert_rules(const Document& doc, const Node& node) {
  return json::read_list<AlertRule>(doc, node, read_alert_rule);
}

const std::vector<Field<MetricsVisibility>>& visibility_fields() {
  using M = MetricsVisibility;
  static const std::vector<Field<M>> fields = {
      field<M, bool>("cpu", &M::cpu, json::read_bool),
      field<M, bool>("memory", &M::memory, json::read_bool),
      field<M, bool>("swap", &M::swap, json::read_bool),
      field<M, bool>("network", &M::network, json::read_bool),
      field<M, bool>("disk", &M::disk, json::read_bool),
      field<M, bool>("processes", &M::processes, json::read_bool),
      field<M, bool>("mounts", &M::mounts, json::read_bool),
  };
  return fields;
}

const std::vector<Field<AlertRule>>& alert_rule_fields() {
  using A = AlertRule;
  static const std::vector<Field<A>> fields = {
      field<A, std::string>("id", &A::id, json::read_text),
      field<A, std::string>("metric", &A::metric, json::read_text),
      field<A, float>("threshold", &A::threshold, json::read_f32),
      field<A, std::uint64_t>("cooldown_secs", &A::cooldown_secs, json::read_u64),
      field<A, bool>("enabled", &A::enabled, json::read_bool),
  };
  return fields;
}

const std::vector<Field<TerminalSettings>>& settings_fields() {
  using S = TerminalSettings;
  static const std::vector<Field<S>> fields = {
      field<S, std::string>("language", &S::language, json::read_text),
      field<S, std::string>("close_action", &S::close_action, json::read_text),
      field<S, std::string>("local_shell_privilege", &S::local_shell_privilege, json::read_text),
      field<S, bool>("auto_check_updates", &S::auto_check_updates, json::read_bool),
      field<S, std::string>("font_family", &S::font_family, json::read_text),
      field<S, std::uint16_t>("font_size", &S::font_size, json::read_u16),
      field<S, std::string>("theme", &S::theme, json::read_text),
      field<S, bool>("copy_on_select", &S::copy_on_select, json::read_bool),
      field<S, bool>("right_click_paste", &S::right_click_paste, json::read_bool),
      field<S, bool>("auto_reconnect", &S::auto_reconnect, json::read_bool),
      field<S, std::uint8_t>("reconnect_max_attempts", &S::reconnect_max_attempts, json::read_u8),
      field<S, std::uint64_t>("connect_timeout_secs", &S::connect_timeout_secs, json::read_u64),
      field<S, std::uint64_t>("metrics_interval_secs", &S::metrics_interval_secs, json::read_u64),
      field<S, std::size_t>("metrics_process_limit", &S::metrics_process_limit, read_size),
      field<S, float>("metrics_warn_percent", &S::metrics_warn_percent, json::read_f32),
      field<S, float>("metrics_danger_percent", &S::metrics_danger_percent, json::read_f32),
      field<S, MetricsVisibility>("metrics_visible", &S::metrics_visible, read_metrics_visibility),
      field<S, std::vector<std::string>>("metrics_collapsed", &S::metrics_collapsed, read_text_list),
      field<S, bool>("create_backup_on_edit", &S::create_backup_on_edit, json::read_bool),
      field<S, bool>("verify_transfer_checksum", &S::verify_transfer_checksum, json::read_bool),
      field<S, std::vector<AlertRule>>("alert_rules", &S::alert_rules, read_alert_rules),
  };
  return fields;
}

AlertRule fixed_rule(std::string id, std::string metric, float threshold,
                     std::uint64_t cooldown_secs) {
  return AlertRule{std::move(id), std::move(metric), threshold, cooldown_secs, true};
}

json::Json visibility_to_json(const MetricsVisibility& visible) {
  json::Json out = json::Json::object();
  out["cpu"] = visible.cpu;
  out["memory"] = visible.memory;
  out["swap"] = visible.swap;
  out["network"] = visible.network;
  out["disk"] = visible.disk;
  out["processes"] = visible.processes;
  out["mounts"] = visible.mounts;
  return out;
}

json::Json alert_rule_to_json(const AlertRule& rule) {
  json::Json out = json::Json::object();
  out["id"] = rule.id;
  out["metric"] = rule.metric;
  out["threshold"] = json::float32_value(rule.threshold);
  out["cooldown_secs"] = rule.cooldown_secs;
  out["enabled"] = rule.enabled;
  return out;
}

Unexpected<AppError> out_of_range(const std::string& member) {
  return fail(AppError::validation(std::string(kSettingsOutOfRangeText) + member));
}

}  // namespace

TerminalSettings default_settings() {
  TerminalSettings settings;
  settings.language = "zh-CN";
  settings.close_action = "ask";
  settings.local_shell_privilege = "ask";
  settings.auto_check_updates = true;
  settings.font_family = "\"Cascadia Mono\", Consolas, monospace";
  settings.font_size = 14;
  settings.theme = "obsidian-emerald";
  settings.copy_on_select = false;
  settings.right_click_paste = true;
  settings.auto_reconnect = true;
  settings.reconnect_max_attempts = 3;
  settings.connect_timeout_secs = 15;
  settings.metrics_interval_secs = 2;
  settings.metrics_process_limit = 6;
  settings.metrics_warn_percent = 75.0f;
  settings.metrics_danger_percent = 90.0f;
  settings.metrics_visible = MetricsVisibility{};
  settings.create_backup_on_edit = true;
  settings.verify_transfer_checksum = true;
  settings.alert_rules = {
      fixed_rule("alert-cpu", "cpu", 85.0f, 60),
      fixed_rule("alert-mem", "memory", 90.0f, 60),
      fixed_rule("alert-disk", "disk", 90.0f, 120),
  };
  return settings;
}

AlertRule default_alert_rule() {
  return AlertRule{platform::new_uuid_v4(), "cpu", 85.0f, 60, true};
}

ReadResult<TerminalSettings> read_settings(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct TerminalSettings", settings_fields(),
                           default_settings(), json::ArrayForm::MayStopEarly);
}

ReadResult<MetricsVisibility> read_metrics_visibility(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct MetricsVisibility", visibility_fields(),
                           MetricsVisibility{}, json::ArrayForm::MayStopEarly);
}

ReadResult<AlertRule> read_alert_rule(const Document& doc, const Node& node) {
  return json::read_record(doc, node, "struct AlertRule", alert_rule_fields(),
                           default_alert_rule(), json::ArrayForm::MayStopEarly);
}

json::Json settings_to_json(const TerminalSettings& settings) {
  json::Json out = json::Json::object();
  out["language"] = settings.language;
  out["close_action"] = settings.close_action;
  out["local_shell_privilege"] = settings.local_shell_privilege;
  out["auto_check_updates"] = settings.auto_check_updates;
  out["font_family"] = settings.font_family;
  out["font_size"] = settings.font_size;
  out["theme"] = settings.theme;
  out["copy_on_select"] = settings.copy_on_select;
  out["right_click_paste"] = settings.right_click_paste;
  out["auto_reconnect"] = settings.auto_reconnect;
  out["reconnect_max_attempts"] = settings.reconnect_max_attempts;
  out["connect_timeout_secs"] = settings.connect_timeout_secs;
  out["metrics_interval_secs"] = settings.metrics_interval_secs;
  out["metrics_process_limit"] = settings.metrics_process_limit;
  out["metrics_warn_percent"] = json::float32_value(settings.metrics_warn_percent);
  out["metrics_danger_percent"] = json::float32_value(settings.metrics_danger_percent);
  out["metrics_visible"] = visibility_to_json(settings.metrics_visible);
  out["metrics_collapsed"] = settings.metrics_collapsed;
  out["create_backup_on_edit"] = settings.create_backup_on_edit;
  out["verify_transfer_checksum"] = settings.verify_transfer_checksum;
  json::Json rules = json::Json::array();
  for (const AlertRule& rule : settings.alert_rules) rules.push_back(alert_rule_to_json(rule));
  out["alert_rules"] = std::move(rules);
  return out;
}

AppResult<void> validate_finite_settings(const TerminalSettings& settings) {
  if (!std::isfinite(settings.metrics_warn_percent)) return out_of_range("metrics_warn_percent");
  if (!std::isfinite(settings.metrics_danger_percent)) return out_of_range("metrics_danger_percent");
  for (std::size_t index = 0; index < settings.alert_rules.size(); ++index) {
    if (!std::isfinite(settings.alert_rules[index].threshold)) {
      return out_of_range("alert_rules[" + std::to_string(index) + "].threshold");
    }
  }
  return {};
}

}  // namespace velkanter::store
