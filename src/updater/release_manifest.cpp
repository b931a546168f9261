/*
 * Turns the feed's JSON into the release for one platform and puts version strings in order.
 * parse_version cuts a string into three numbers and a list of pre-release identifiers, and
 * is_newer compares two such results, relying on parse_version to have refused leading zeros.
 * parse_release_manifest checks the version with the same parser, then takes the platform's entry
 * and undoes the signature's outer base64. The signature itself is not verified here.
 */
#include "updater/release_manifest.hpp"

#include <charconv>

#include "core/ssh_wire.hpp"
#include "core/json.hpp"

namespace velkanter::updater {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "0" and "10" pass, "01" does not. A number above 18446744073709551615 is out of range for
// from_chars and is refused too, rather than wrapping round.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  // Semantic versions forbid leading zeros in numeric parts.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers can refuse the empty one. The
// parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool valid_identifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (const char c : identifier) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Digit strings are compared by length first, so "9" comes before "10" and long ones cannot
// overflow. That holds only without leading zeros. Other identifiers compare by character code,
// which puts "Beta" before "beta".
int compare_identifiers(const std::string& left, const std::string& right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    return left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
  }
  if (left_numeric != right_numeric) return left_numeric ? -1 : 1;
  const int order = left.compare(right);
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

std::string without_v(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  return std::string(text);
}

std::optional<std::string> text_member(const json::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// The build part is cut off first because it may contain a dash: in "1.4.0+a-b" the dash starts no
// pre-release. What follows the first remaining dash is the pre-release, further dashes included,
// so "1.4.0-rc-1" has the single identifier "rc-1".
std::optional<SemanticVersion> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (const auto identifier : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(identifier)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (const auto identifier : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(identifier)) return std::nullopt;
      // Leading zeros are refused here but not in the build part, which takes no part in the
      // order.
      if (all_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') {
        return std::nullopt;
      }
      version.pre_release.emplace_back(identifier);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric_part(core[0]);
  const auto minor = numeric_part(core[1]);
  const auto patch = numeric_part(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

bool is_newer(const SemanticVersion& candidate, const SemanticVersion& current) {
  if (candidate.major != current.major) return candidate.major > current.major;
  if (candidate.minor != current.minor) return candidate.minor > current.minor;
  if (candidate.patch != current.patch) return candidate.patch > current.patch;
  // A release outranks its pre-releases.
  if (candidate.pre_release.empty() || current.pre_release.empty()) {
    // 1.4.0 is newer than 1.4.0-rc.1; of two plain releases with equal numbers, neither is newer.
    return candidate.pre_release.empty() && !current.pre_release.empty();
  }
  const std::size_t shared = std::min(candidate.pre_release.size(), current.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const int order = compare_identifiers(candidate.pre_release[i], current.pre_release[i]);
    if (order != 0) return order > 0;
  }
  // With the shared identifiers equal, the longer list wins: beta.2 is newer than beta. Equal
  // lists give false.
  return candidate.pre_release.size() > current.pre_release.size();
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<ReleaseManifest, std::string> parse_release_manifest(std::string_view text,
                                                            std::string_view platform) {
  // The false argument turns a syntax error into a discarded value instead of an exception.
  const json::Json document = json::Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return unexpected(std::string("更新清单不是有效的 JSON 对象"));
  }
  const auto version = text_member(document, "version");
  if (!version || !parse_version(*version)) {
    return unexpected(std::string("更新清单的版本号无效"));
  }
  ReleaseManifest manifest;
  // A build part stays in the text: "v1.4.0+7" becomes "1.4.0+7", and the signed comment has to
  // name it in that form.
  manifest.version = without_v(*version);
  manifest.notes = text_member(document, "notes").value_or("");
  manifest.pub_date = text_member(document, "pub_date").value_or("");
  const auto platforms = document.find("platforms");
  const std::string missing = "更新清单没有本平台（" + std::string(platform) + "）的安装包";
  if (platforms == document.end() || !platforms->is_object()) return unexpected(missing);
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) return unexpected(missing);
  const auto url = text_member(*entry, "url");
  const auto signature = text_member(*entry, "signature");
  // The scheme of the address is not examined here; Updater::check does that before it makes an
  // offer.
  if (!url || url->empty() || !signature) {
    return unexpected("更新清单中本平台的安装包缺少地址或签名");
  }
  const auto signature_file = wire::decode_base64(*signature);
  if (!signature_file) return unexpected(std::string("更新清单中的签名不是有效的 base64 文本"));
  manifest.url = *url;
  manifest.signature = *signature_file;
  return manifest;
}

}  // namespace velkanter::updater
