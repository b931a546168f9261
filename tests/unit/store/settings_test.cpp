/*
 * Checks how terminal settings are read from JSON, filled up from defaults, tested for range and
 * written back. Tests push a text through read_ok or read_text, which parse it and hand the root
 * to read_settings, and compare the result with default_settings() after changing the members the
 * text names. The writing side goes through settings_to_json, and some tests feed its output back
 * in to show that a second read changes nothing. Reading and validate_finite_settings are separate
 * steps: a number too large for a float passes the first and is stopped by the second.
 */
#include "store/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velkanter::store {
namespace {

// A parse error is passed on through read_fail, so callers see broken JSON and a refused member in
// the same result type.
json::ReadResult<TerminalSettings> read_text(const std::string& text) {
  auto doc = json::Document::parse(text);
  if (!doc) return json::read_fail(doc.error());
  return read_settings(*doc, doc->root());
}

// A failed read is recorded with EXPECT, which does not stop the test. The caller then gets a
// value-initialised record to compare, so an error result is never dereferenced.
TerminalSettings read_ok(const std::string& text) {
  auto settings = read_text(text);
  EXPECT_TRUE(settings.has_value()) << text << " -> " << (settings ? "" : settings.error());
  return settings ? *settings : TerminalSettings{};
}

// Accepts 36 characters: 32 lowercase hex digits plus hyphens at 8, 13, 18 and 23. The size test
// has to come first, because it keeps id[14] and id[19] at the end within range.
bool is_lowercase_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Rejects both a missing hyphen at one of the four positions and a stray one elsewhere.
    if (hyphen != (id[i] == '-')) return false;
    // Without the cast a non-ASCII byte could arrive as a negative char, for which isxdigit and
    // isupper are undefined. isxdigit also takes A to F, so it is the next check that refuses
    // uppercase.
    if (!hyphen && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    if (!hyphen && std::isupper(static_cast<unsigned char>(id[i]))) return false;
  }
  // Index 14 holds the UUID version and index 19 the variant, whose top bits 10 leave 8, 9, a or
  // b.
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(SettingsTest, DefaultsHoldTheDocumentedValues) {
  const TerminalSettings d = default_settings();
  EXPECT_EQ(d.language, "zh-CN");
  EXPECT_EQ(d.close_action, "ask");
  EXPECT_EQ(d.local_shell_privilege, "ask");
  EXPECT_TRUE(d.auto_check_updates);
  EXPECT_EQ(d.font_family, "\"Cascadia Mono\", Consolas, monospace");
  EXPECT_EQ(d.font_family.size(), 36u);
  EXPECT_EQ(d.font_size, 14);
  EXPECT_EQ(d.theme, "obsidian-emerald");
  EXPECT_FALSE(d.copy_on_select);
  EXPECT_TRUE(d.right_click_paste);
  EXPECT_TRUE(d.auto_reconnect);
  EXPECT_EQ(d.reconnect_max_attempts, 3);
  EXPECT_EQ(d.connect_timeout_secs, 15u);
  EXPECT_EQ(d.metrics_interval_secs, 2u);
  EXPECT_EQ(d.metrics_process_limit, 6u);
  EXPECT_EQ(d.metrics_warn_percent, 75.0f);
  EXPECT_EQ(d.metrics_danger_percent, 90.0f);
  const MetricsVisibility& v = d.metrics_visible;
  EXPECT_TRUE(v.cpu && v.memory && v.swap && v.network && v.disk && v.processes && v.mounts);
  EXPECT_TRUE(d.metrics_collapsed.empty());
  EXPECT_TRUE(d.create_backup_on_edit);
  EXPECT_TRUE(d.verify_transfer_checksum);
  ASSERT_EQ(d.alert_rules.size(), 3u);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(d.alert_rules[0], (AlertRule{"alert-cpu", "cpu", 85.0f, 60, true}));
  EXPECT_EQ(d.alert_rules[1], (AlertRule{"alert-mem", "memory", 90.0f, 60, true}));
  EXPECT_EQ(d.alert_rules[2], (AlertRule{"alert-disk", "disk", 90.0f, 120, true}));
  // Fixed ids: two calls give equal records.
  EXPECT_EQ(default_settings(), d);
}

TEST(SettingsTest, MissingMembersComeFromTheDefaults) {
  EXPECT_EQ(read_ok("{}"), default_settings());
  // Arrays are read by position, so an empty one leaves the members to their defaults just as an
  // empty object does.
  EXPECT_EQ(read_ok("[]"), default_settings());

  TerminalSettings expected = default_settings();
  expected.language = "en";
  // Element 0 is language; the members after it fall back to the defaults.
  EXPECT_EQ(read_ok(R"(["en"])"), expected);

  expected = default_settings();
  expected.theme = "x";
  expected.reconnect_max_attempts = 255;
  // 255 is the largest value the u8 counter takes, and the unknown member is skipped together with
  // its nested value.
  EXPECT_EQ(read_ok(R"({"theme": "x", "reconnect_max_attempts": 255, "unknown": {"a": [null]}})"),
            expected);
}

TEST(SettingsTest, PresentEmptyListsStayEmpty) {
  const TerminalSettings settings = read_ok(R"({"alert_rules": [], "metrics_collapsed": []})");
  EXPECT_TRUE(settings.alert_rules.empty());
  EXPECT_TRUE(settings.metrics_collapsed.empty());
  const json::Json written = settings_to_json(settings);
  // The empty list has to be written as [] and not left out: a missing alert_rules would come back
  // as the three default rules.
  EXPECT_EQ(written["alert_rules"], json::Json::array());

  // Written and read again, the empty list is not refilled.
  auto again = read_text(written.dump());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->alert_rules.empty());
}

TEST(SettingsTest, PartialMetricsVisibilityKeepsTheOtherFlagsTrue) {
  MetricsVisibility expected;
  expected.cpu = false;
  EXPECT_EQ(read_ok(R"({"metrics_visible": {"cpu": false}})").metrics_visible, expected);

  // By position the two elements are cpu and memory; the flags from swap onwards keep the values
  // they had in the object form.
  expected.memory = false;
  EXPECT_EQ(read_ok(R"({"metrics_visible": [false, false]})").metrics_visible, expected);
}

TEST(SettingsTest, RefusedValuesNameTheirFault) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // Widths are missed by one: 65536 for u16, 256 for u8. Integer members refuse numbers written as
  // floats, so 14.0 and 1e2 fail although their values are whole. The last array has 22 elements
  // for 21 members, and metrics_visible gets 8 for its 7 flags.
  const Case cases[] = {
      {R"({"font_size": 14.0})", "floating point `14.0`"},
      {R"({"font_size": 65536})", "u16"},
      {R"({"reconnect_max_attempts": 256})", "u8"},
      {R"({"connect_timeout_secs": -1})", "integer `-1`"},
      {R"({"metrics_process_limit": 1e2})", "floating point"},
      {R"({"language": null})", "invalid type: null, expected a string"},
      {R"({"copy_on_select": 1})", "expected a boolean"},
      {R"({"metrics_warn_percent": "75"})", "f32"},
      {R"({"metrics_collapsed": ["a", 1]})", "expected a string"},
      {R"({"alert_rules": null})", "expected a sequence"},
      {R"({"alert_rules": ["x"]})", "struct AlertRule"},
      {R"({"alert_rules": [{"cooldown_secs": -5}]})", "integer `-5`"},
      {R"({"metrics_visible": true})", "struct MetricsVisibility"},
      {R"({"metrics_visible": [true, true, true, true, true, true, true, true]})",
       "invalid length 8"},
      {"null", "struct TerminalSettings"},
      {R"("zh-CN")", "struct TerminalSettings"},
      {R"({"theme": "a", "theme": "b"})", "duplicate field `theme`"},
      {R"(["zh-CN","ask","ask",true,"f",14,"t",false,true,true,3,15,2,6,75,90,{},[],true,true,[],0])",
       "invalid length 22"},
  };
  for (const Case& c : cases) {
    auto settings = read_text(c.text);
    // ASSERT and not EXPECT, because the checks below call error(), which needs a failed result.
    ASSERT_FALSE(settings.has_value()) << c.text;
    EXPECT_NE(settings.error().find(c.message_part), std::string::npos)
        << c.text << " -> " << settings.error();
    EXPECT_NE(settings.error().find(" at line 1 column "), std::string::npos) << settings.error();
  }
}

TEST(SettingsTest, AcceptsTheEdgesOfEachWidth) {
  const TerminalSettings settings = read_ok(
      R"({"language": "", "font_size": 65535, "reconnect_max_attempts": 255,)"
      R"( "connect_timeout_secs": 18446744073709551615, "metrics_process_limit": 0})");
  EXPECT_EQ(settings.language, "");
  EXPECT_EQ(settings.font_size, 65535);
  EXPECT_EQ(settings.reconnect_max_attempts, 255);
  // A double cannot hold 2^64-1 and would round it to 18446744073709551616, so the exact value
  // here and the exact digits written below show that it stays an integer throughout.
  EXPECT_EQ(settings.connect_timeout_secs, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(settings.metrics_process_limit, 0u);
  const json::Json written = settings_to_json(settings);
  EXPECT_EQ(written["reconnect_max_attempts"].dump(), "255");
  EXPECT_EQ(written["connect_timeout_secs"].dump(), "18446744073709551615");
}

TEST(SettingsTest, FloatsAreWrittenInTheirShortest32BitForm) {
  const TerminalSettings settings = read_ok(
      R"({"metrics_warn_percent": 80, "metrics_danger_percent": 0.1,)"
      R"( "alert_rules": [{"id": "r", "threshold": 33.3}]})");
  EXPECT_EQ(settings.metrics_warn_percent, 80.0f);
  EXPECT_EQ(settings.metrics_danger_percent, 0.1f);
  const json::Json written = settings_to_json(settings);
  // Float members accept whole numbers: 80 is read as 80.0f, and the writer adds the .0 again.
  EXPECT_EQ(written["metrics_warn_percent"].dump(), "80.0");
  // Widened to a double, 0.1f would print as 0.10000000149011612. The writer has to choose the
  // shortest digits that still name the same float.
  EXPECT_EQ(written["metrics_danger_percent"].dump(), "0.1");
  EXPECT_EQ(written["alert_rules"][0]["threshold"].dump(), "33.3");
}

TEST(SettingsTest, WritesEveryMemberInOrderEvenAtItsDefault) {
  // One exact text fixes the member order, the .0 on whole floats and the presence of empty lists,
  // so moving or omitting a member in the writer fails here.
  const std::string compact = json::render_compact(settings_to_json(default_settings()));
  EXPECT_EQ(compact,
            R"({"language":"zh-CN","close_action":"ask","local_shell_privilege":"ask",)"
            R"("auto_check_updates":true,"font_family":"\"Cascadia Mono\", Consolas, monospace",)"
            R"("font_size":14,"theme":"obsidian-emerald","copy_on_select":false,)"
            R"("right_click_paste":true,"auto_reconnect":true,"reconnect_max_attempts":3,)"
            R"("connect_timeout_secs":15,"metrics_interval_secs":2,"metrics_process_limit":6,)"
            R"("metrics_warn_percent":75.0,"metrics_danger_percent":90.0,)"
            R"("metrics_visible":{"cpu":true,"memory":true,"swap":true,"network":true,)"
            R"("disk":true,"processes":true,"mounts":true},"metrics_collapsed":[],)"
            R"("create_backup_on_edit":true,"verify_transfer_checksum":true,)"
            R"("alert_rules":[{"id":"alert-cpu","metric":"cpu","threshold":85.0,)"
            R"("cooldown_secs":60,"enabled":true},{"id":"alert-mem","metric":"memory",)"
            R"("threshold":90.0,"cooldown_secs":60,"enabled":true},{"id":"alert-disk",)"
            R"("metric":"disk","threshold":90.0,"cooldown_secs":120,"enabled":true}]})");

  // Texts keep Chinese characters raw and escape control characters.
  TerminalSettings settings = default_settings();
  settings.theme = "主题\t\x01";
  EXPECT_EQ(settings_to_json(settings)["theme"].dump(), "\"主题\\t\\u0001\"");
}

TEST(SettingsTest, RuleWithoutIdGetsAFreshRandomId) {
  const std::string text = R"({"alert_rules": [{"metric": "memory"}]})";
  const TerminalSettings first = read_ok(text);
  const TerminalSettings second = read_ok(text);
  ASSERT_EQ(first.alert_rules.size(), 1u);
  const AlertRule& rule = first.alert_rules[0];
  EXPECT_TRUE(is_lowercase_uuid_v4(rule.id)) << rule.id;
  EXPECT_EQ(rule.metric, "memory");
  // A rule has its own fallbacks of 85, 60 and true, whatever its metric: the memory rule in
  // default_settings() has a threshold of 90, which is not used here.
  EXPECT_EQ(rule.threshold, 85.0f);
  EXPECT_EQ(rule.cooldown_secs, 60u);
  EXPECT_TRUE(rule.enabled);
  // The id is made during the read, so the same text read twice gives records that differ in it.
  EXPECT_NE(second.alert_rules[0].id, rule.id);

  // The array form stops early the same way; a given id is kept.
  const AlertRule short_rule = read_ok(R"({"alert_rules": [["r1", "disk", 50]]})").alert_rules[0];
  EXPECT_EQ(short_rule, (AlertRule{"r1", "disk", 50.0f, 60, true}));
  // default_alert_rule() has an id in this form, unlike the fixed "alert-cpu" style of the rules
  // in default_settings().
  EXPECT_TRUE(is_lowercase_uuid_v4(default_alert_rule().id));
}

TEST(SettingsTest, NonFiniteFloatsAreRefusedBeforeSaving) {
  EXPECT_TRUE(validate_finite_settings(default_settings()).has_value());

  // 1e39 is beyond the 32-bit range: the read gives infinity, which the
  // writer could only express as null, and null does not read back.
  const TerminalSettings huge = read_ok(R"({"alert_rules": [{"id": "a"}, {"threshold": 1e39}]})");
  ASSERT_TRUE(std::isinf(huge.alert_rules[1].threshold));
  EXPECT_TRUE(settings_to_json(huge)["alert_rules"][1]["threshold"].is_null());
  EXPECT_FALSE(read_text(R"({"metrics_warn_percent": null})").has_value());

  auto refused = validate_finite_settings(huge);
  ASSERT_FALSE(refused.has_value());
  // The first rule has no fault, so the path has to name index 1, counted from zero.
  EXPECT_EQ(refused.error(),
            AppError::validation(std::string(kSettingsOutOfRangeText) + "alert_rules[1].threshold"));

  TerminalSettings settings = default_settings();
  settings.metrics_danger_percent = -std::numeric_limits<float>::infinity();
  refused = validate_finite_settings(settings);
  ASSERT_FALSE(refused.has_value());
  // Spelling out the whole text pins the prefix that the check above takes from
  // kSettingsOutOfRangeText.
  EXPECT_EQ(refused.error().text(), "设置中的数值超出范围：metrics_danger_percent");

  settings = default_settings();
  settings.metrics_warn_percent = std::numeric_limits<float>::quiet_NaN();
  // NaN needs its own case: a plain comparison with the largest float would let it through, since
  // ordered comparisons with NaN are false.
  EXPECT_FALSE(validate_finite_settings(settings).has_value());

  // The largest finite float is fine and reads back as itself.
  settings = default_settings();
  settings.metrics_warn_percent = std::numeric_limits<float>::max();
  EXPECT_TRUE(validate_finite_settings(settings).has_value());
  EXPECT_EQ(read_ok(settings_to_json(settings).dump()).metrics_warn_percent,
            std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace velkanter::store
