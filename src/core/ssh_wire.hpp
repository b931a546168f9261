#pragma once
// The SSH binary encoding of key blobs (RFC 4251 section 5) and the base64
// text that carries them in key files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkanter::wire {

// Standard alphabet with "=" padding; the length must be a multiple of four.
// Answers none for any other character or a misplaced pad.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// Reads length-prefixed fields from a blob; every read answers none once the
// blob is too short, and the reader stays failed.
class Reader {
 public:
  explicit Reader(std::string_view blob) : rest_(blob) {}

  std::optional<std::uint32_t> u32();
  std::optional<std::string_view> string();
  // True when every read succeeded and nothing is left over.
  bool at_end() const { return !failed_ && rest_.empty(); }

 private:
  std::nullopt_t fail();

  std::string_view rest_;
  bool failed_ = false;
};

void append_u32(std::string& out, std::uint32_t value);
void append_string(std::string& out, std::string_view bytes);

}  // namespace velkanter::wire
