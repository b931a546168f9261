#include "platform/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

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

std::string to_lower_full(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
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

}  // namespace velkanter::platform
