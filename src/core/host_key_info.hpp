#pragma once
// A server's host key as the user is shown it.

#include <optional>
#include <string>

namespace velkanter {

struct HostKeyInfo {
  std::string code;
  std::string algorithm;
  std::string fingerprint;
  std::string host_key;
  bool changed = false;
  std::optional<std::string> previous_fingerprint;

  bool operator==(const HostKeyInfo&) const = default;
};

}  // namespace velkanter
