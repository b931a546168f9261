#pragma once
// The release feed's manifest ("latest.json") and the version order that
// decides whether its release is newer than the running one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velkanter::updater {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};

// "1.4.0", "v1.4.0-beta.2+build.7"; the build part is read and dropped.
std::optional<SemanticVersion> parse_version(std::string_view text);

// Precedence as semantic versioning orders it: a pre-release comes before
// its release, numeric identifiers numerically and before alphanumeric ones.
bool is_newer(const SemanticVersion& candidate, const SemanticVersion& current);

// The manifest's release for one platform.
struct ReleaseManifest {
  std::string version;  // without a leading "v"
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the signature file's text
};

// The manifest key of the platform this program was built for, for example
// "linux-x86_64".
std::string_view platform_key();

// {"version", "notes"?, "pub_date"?, "platforms": {"<platform>": {"url",
// "signature"}}}; the signature is the base64 text of the signature file.
Result<ReleaseManifest, std::string> parse_release_manifest(std::string_view text,
                                                            std::string_view platform);

}  // namespace velkanter::updater
