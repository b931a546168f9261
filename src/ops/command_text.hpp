#pragma once
// Pieces of the operations' command lines: the character rule that keeps a
// name free of shell syntax and options, the fixed action words, and the
// line count of a log request.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace velkanter::ops {

// Not empty, no leading "-", and only ASCII letters, digits and the
// characters of `also`.
bool is_plain_name(std::string_view name, std::string_view also);

// Byte for byte: no trimming, no case folding.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> allowed);

// A requested number of log lines, clamped to 20..500.
std::uint16_t clamp_log_lines(std::uint16_t lines);

}  // namespace velkanter::ops
