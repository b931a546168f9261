#pragma once
// Unicode rules the store relies on: the White_Space set and full lower-case
// mapping.

#include <string>
#include <string_view>
#include <vector>

namespace velkanter::platform {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Removes White_Space characters at both ends of UTF-8 text.
std::string trim_white_space(std::string_view text);

// True when any White_Space character occurs in the UTF-8 text.
bool contains_white_space(std::string_view text);

// The fields of UTF-8 text between runs of White_Space characters; white
// space at either end gives no empty field.
std::vector<std::string> split_white_space(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one for each
// maximal ill-formed part.
std::string to_valid_utf8(std::string_view bytes);

// Full Unicode lower-case mapping (a character may become several; a capital
// sigma at the end of a word becomes the final sigma).
std::string to_lower_full(std::string_view text);

// Byte order of UTF-8 texts, each byte unsigned, a proper prefix first.
bool bytes_before(std::string_view a, std::string_view b);

// The order of listings: both texts lower-cased, then bytes_before.
bool lower_case_before(std::string_view a, std::string_view b);

}  // namespace velkanter::platform
