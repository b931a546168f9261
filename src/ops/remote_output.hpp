#pragma once
// Reading what remote commands print: lines, white-space fields, numbers in
// the forms /proc, df and ps use, and single-precision figures in JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace velkanter::ops {

// Lines end at each line feed, a carriage return right before it going
// with it; a final line feed starts no further line (so "" has none).
std::vector<std::string_view> split_lines(std::string_view text);

// The fields between runs of Unicode white space; never empty.
std::vector<std::string> split_fields(std::string_view line);

// Fields `from` to the last, joined with one blank; empty when there are
// none.
std::string join_fields(const std::vector<std::string>& fields, std::size_t from);

// Decimal digits with an optional leading "+" and nothing else, whose value
// fits 64 (or 32) bits.
std::optional<std::uint64_t> read_u64(std::string_view field);
std::optional<std::uint32_t> read_u32(std::string_view field);

// A decimal number in its usual text form (optional sign, digits with an
// optional fraction, optional exponent; "inf", "infinity" and "nan" in any
// case); hexadecimal forms are not read. A value beyond the type's range
// reads as an infinity or zero, as the usual conversion gives it.
std::optional<float> read_single(std::string_view field);
std::optional<double> read_double(std::string_view field);

// A count in KiB as bytes; none when it does not fit 64 bits.
std::optional<std::uint64_t> kib_to_bytes(std::uint64_t kib);

// `text` with every trailing `c` removed.
std::string_view strip_trailing(std::string_view text, char c);

// The shortest decimal digits that read back as the same single-precision
// value; null for an infinity or not-a-number.
json::Json single_to_json(float value);

}  // namespace velkanter::ops
