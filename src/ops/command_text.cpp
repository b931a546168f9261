#include "ops/command_text.hpp"

#include <algorithm>

namespace velkanter::ops {

bool is_plain_name(std::string_view name, std::string_view also) {
  if (name.empty() || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [also](char c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    return letter || digit || also.find(c) != std::string_view::npos;
  });
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), word) != allowed.end();
}

std::uint16_t clamp_log_lines(std::uint16_t lines) { return std::clamp<std::uint16_t>(lines, 20, 500); }

}  // namespace velkanter::ops
