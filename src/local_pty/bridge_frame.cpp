#include "local_pty/bridge_frame.hpp"

#include <algorithm>
#include <span>

namespace velkanter::local_pty::bridge {
namespace {

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::uint32_t read_le32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

Unexpected<ReadFault> read_fault(ReadFault::Kind kind, std::string text) {
  return {ReadFault{kind, std::move(text)}};
}

}  // namespace

std::string encode_header(std::uint8_t kind, std::uint32_t length) {
  std::string header(kHeaderSize, '\0');
  header[0] = static_cast<char>(kind);
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return header;
}

std::string encode_frame(std::uint8_t kind, std::string_view payload) {
  std::string frame = encode_header(kind, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

platform::OsResult<void> write_frame(int fd, std::uint8_t kind, std::string_view payload) {
  if (payload.size() > kMaxPayload) return platform::os_fail(EMSGSIZE);
  const std::string header = encode_header(kind, static_cast<std::uint32_t>(payload.size()));
  if (auto written = platform::write_all(fd, as_bytes(header)); !written) return written;
  if (payload.empty()) return {};
  return platform::write_all(fd, as_bytes(payload));
}

platform::OsResult<void> write_input(int fd, std::string_view bytes) {
  do {
    const std::string_view piece = bytes.substr(0, std::min<std::size_t>(bytes.size(), kMaxPayload));
    if (auto written = write_frame(fd, kInputFrame, piece); !written) return written;
    bytes.remove_prefix(piece.size());
  } while (!bytes.empty());
  return {};
}

Result<std::optional<Frame>, ReadFault> read_frame(int fd) {
  unsigned char header[kHeaderSize];
  auto got = platform::read_full(fd, std::as_writable_bytes(std::span(header)));
  if (!got) return read_fault(ReadFault::Kind::Os, got.error().message());
  if (*got < kHeaderSize) return std::optional<Frame>();
  const std::uint32_t length = read_le32(header + 1);
  if (length > kMaxPayload) return read_fault(ReadFault::Kind::TooLong, std::string(kLengthFaultText));
  Frame frame;
  frame.kind = header[0];
  frame.payload.resize(length);
  if (length == 0) return std::optional<Frame>(std::move(frame));
  got = platform::read_full(fd, std::as_writable_bytes(std::span(frame.payload)));
  if (!got) return read_fault(ReadFault::Kind::Os, got.error().message());
  if (*got < length) {
    return read_fault(ReadFault::Kind::Truncated, "bridge frame ended inside its payload");
  }
  return std::optional<Frame>(std::move(frame));
}

std::string resize_payload(std::uint16_t columns, std::uint16_t rows) {
  const char bytes[4] = {static_cast<char>(columns & 0xFF), static_cast<char>(columns >> 8),
                         static_cast<char>(rows & 0xFF), static_cast<char>(rows >> 8)};
  return std::string(bytes, 4);
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_resize(std::string_view payload) {
  if (payload.size() < 4) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[i])); };
  return std::pair<std::uint16_t, std::uint16_t>{
      static_cast<std::uint16_t>(byte(0) | byte(1) << 8),
      static_cast<std::uint16_t>(byte(2) | byte(3) << 8)};
}

}  // namespace velkanter::local_pty::bridge
