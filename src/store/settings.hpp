#pragma once
// The user's preferences as kept in the workbench state. Most of them are
// only stored for the page; the native side reads a handful (language, close
// action, connect time limit, backup on edit, transfer checksums).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace velkanter::store {

// Which sections the monitoring panel shows.
struct MetricsVisibility {
  bool cpu = true;
  bool memory = true;
  bool swap = true;
  bool network = true;
  bool disk = true;
  bool processes = true;
  bool mounts = true;

  bool operator==(const MetricsVisibility&) const = default;
};

struct AlertRule {
  std::string id;
  std::string metric;
  float threshold = 0;
  std::uint64_t cooldown_secs = 0;
  bool enabled = false;

  bool operator==(const AlertRule&) const = default;
};

struct TerminalSettings {
  std::string language;
  std::string close_action;
  std::string local_shell_privilege;
  bool auto_check_updates = false;
  std::string font_family;
  std::uint16_t font_size = 0;
  std::string theme;
  bool copy_on_select = false;
  bool right_click_paste = false;
  bool auto_reconnect = false;
  std::uint8_t reconnect_max_attempts = 0;
  std::uint64_t connect_timeout_secs = 0;
  std::uint64_t metrics_interval_secs = 0;
  std::size_t metrics_process_limit = 0;
  float metrics_warn_percent = 0;
  float metrics_danger_percent = 0;
  MetricsVisibility metrics_visible;
  std::vector<std::string> metrics_collapsed;
  bool create_backup_on_edit = false;
  bool verify_transfer_checksum = false;
  std::vector<AlertRule> alert_rules;

  bool operator==(const TerminalSettings&) const = default;
};

// Every preference at its default, with the three built-in alert rules.
TerminalSettings default_settings();

// The values a rule read without some of its keys takes; each call draws a
// new random id.
AlertRule default_alert_rule();

// An object (by key) or an array (in field order); missing members come from
// default_settings(), missing rule members from default_alert_rule().
json::ReadResult<TerminalSettings> read_settings(const json::Document& doc, const json::Node& node);
json::ReadResult<MetricsVisibility> read_metrics_visibility(const json::Document& doc,
                                                            const json::Node& node);
json::ReadResult<AlertRule> read_alert_rule(const json::Document& doc, const json::Node& node);

// All 21 members in field order; floats in their shortest 32-bit form.
json::Json settings_to_json(const TerminalSettings& settings);

// A float beyond the 32-bit range reads as infinite and would be written as
// null, which no later read accepts; saving refuses such settings instead.
// Fails with Validation: kSettingsOutOfRangeText followed by the member's
// path, e.g. "alert_rules[1].threshold".
AppResult<void> validate_finite_settings(const TerminalSettings& settings);

inline constexpr std::string_view kSettingsOutOfRangeText = "设置中的数值超出范围：";

}  // namespace velkanter::store
