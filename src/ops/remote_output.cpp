#include "ops/remote_output.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/unicode.hpp"

namespace velkanter::ops {
namespace {

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The field in the form std::from_chars takes: one optional sign, of which
// a "+" is dropped (from_chars knows only "-").
std::optional<std::string> decimal_text(std::string_view field) {
  std::string_view body = field;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  return std::string(field.front() == '+' ? field.substr(1) : field);
}

template <class T>
std::optional<T> read_floating(std::string_view field, T (*convert)(const char*, char**)) {
  auto text = decimal_text(field);
  if (!text) return std::nullopt;
  T value{};
  const char* begin = text->data();
  const char* end = begin + text->size();
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) return convert(begin, nullptr);
  if (error != std::errc{}) return std::nullopt;
  return value;
}

float to_float(const char* text, char** end) { return std::strtof(text, end); }
double to_double(const char* text, char** end) { return std::strtod(text, end); }

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t feed = text.find('\n', begin);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    std::size_t end = feed;
    if (end > begin && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(begin, end - begin));
    begin = feed + 1;
  }
  return lines;
}

std::vector<std::string> split_fields(std::string_view line) { return platform::split_white_space(line); }

std::string join_fields(const std::vector<std::string>& fields, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < fields.size(); ++i) {
    if (i > from) joined += ' ';
    joined += fields[i];
  }
  return joined;
}

std::optional<std::uint64_t> read_u64(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (!is_digits(field)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc{} || stop != field.data() + field.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> read_u32(std::string_view field) {
  const auto value = read_u64(field);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<float> read_single(std::string_view field) { return read_floating<float>(field, &to_float); }
std::optional<double> read_double(std::string_view field) { return read_floating<double>(field, &to_double); }

std::optional<std::uint64_t> kib_to_bytes(std::uint64_t kib) {
  if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return kib * 1024;
}

std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

json::Json single_to_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  std::array<char, 32> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  // Through double, whose shortest form of this value is these digits.
  return std::strtod(std::string(digits.data(), written.ptr).c_str(), nullptr);
}

}  // namespace velkanter::ops
