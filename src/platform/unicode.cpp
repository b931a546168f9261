#include "platform/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace velkanter::platform {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

namespace {

// Decodes one character at `offset`; a malformed sequence counts as one byte
// that is not white space.
char32_t decode_at(std::string_view text, std::size_t& offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto at = static_cast<std::int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(bytes, at, length, c);
  offset = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t cursor = begin;
  while (cursor < text.size()) {
    if (!is_white_space(decode_at(text, cursor))) end = cursor;
  }
  return std::string(text.substr(begin, end - begin));
}

bool contains_white_space(std::string_view text) {
  std::size_t cursor = 0;
  while (cursor < text.size()) {
    if (is_white_space(decode_at(text, cursor))) return true;
  }
  return false;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t field_begin = 0;
  bool in_field = false;
  std::size_t cursor = 0;
  while (cursor < text.size()) {
    const std::size_t at = cursor;
    const bool blank = is_white_space(decode_at(text, cursor));
    if (blank && in_field) fields.emplace_back(text.substr(field_begin, at - field_begin));
    if (!blank && !in_field) field_begin = at;
    in_field = !blank;
  }
  if (in_field) fields.emplace_back(text.substr(field_begin));
  return fields;
}

namespace {

// The length of the well-formed sequence at `at`, or 0 (the byte ranges of
// the Unicode standard's table of well-formed UTF-8).
std::size_t well_formed_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const auto in = [&](std::size_t i, std::uint8_t low, std::uint8_t high) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const std::uint8_t lead = byte(at);
  if (lead <= 0x7f) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return in(at + 1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    const std::uint8_t low = lead == 0xe0 ? 0xa0 : 0x80;
    const std::uint8_t high = lead == 0xed ? 0x9f : 0xbf;
    return in(at + 1, low, high) && in(at + 2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    const std::uint8_t low = lead == 0xf0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xf4 ? 0x8f : 0xbf;
    return in(at + 1, low, high) && in(at + 2, 0x80, 0xbf) && in(at + 3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = well_formed_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(data, at, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  return out;
}

std::string to_lower_full(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // One map per thread: opening one costs more than most names take to map.
  thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                                        &ucasemap_close);
  if (!map) return std::string(text);
  std::vector<char> out(text.size() * 3 + 16);
  for (;;) {
    status = U_ZERO_ERROR;
    const int32_t written =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(written) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    return std::string(out.data(), static_cast<std::size_t>(written));
  }
}

bool bytes_before(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool lower_case_before(std::string_view a, std::string_view b) { return bytes_before(to_lower_full(a), to_lower_full(b)); }

}  // namespace velkanter::platform
