#pragma once
// The frames that cross the two bridge sockets of an elevated terminal: a
// kind byte, a little-endian 32-bit payload length, the payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "platform/unix_pipe.hpp"

namespace velkanter::local_pty::bridge {

inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::uint32_t kMaxPayload = 8388608;
// The most output one frame carries: one read of the pseudo-terminal.
inline constexpr std::size_t kOutputChunk = 4096;

// Main process to child ("-in").
inline constexpr std::uint8_t kInputFrame = 1;
inline constexpr std::uint8_t kResizeFrame = 2;
inline constexpr std::uint8_t kCloseFrame = 3;
// Child to main process ("-out").
inline constexpr std::uint8_t kOutputFrame = 1;
inline constexpr std::uint8_t kExitFrame = 2;

inline constexpr std::string_view kLengthFaultText = "桥接帧长度异常";

struct Frame {
  std::uint8_t kind = 0;
  std::string payload;
};

struct ReadFault {
  enum class Kind { TooLong, Truncated, Os };
  Kind kind = Kind::Os;
  std::string text;
};

std::string encode_header(std::uint8_t kind, std::uint32_t length);
std::string encode_frame(std::uint8_t kind, std::string_view payload);

// Header, then the payload when there is one, each written completely. The
// payload must fit one frame.
platform::OsResult<void> write_frame(int fd, std::uint8_t kind, std::string_view payload);

// Input of any size as consecutive input frames of at most kMaxPayload
// bytes; empty input is one frame of length 0.
platform::OsResult<void> write_input(int fd, std::string_view bytes);

// No frame: the stream ended before a whole header (the orderly end). A
// length above kMaxPayload, an end inside the payload or a failed read is a
// fault; after one the stream is out of step and must not be read again.
Result<std::optional<Frame>, ReadFault> read_frame(int fd);

std::string resize_payload(std::uint16_t columns, std::uint16_t rows);
// Columns and rows of a payload of at least 4 bytes; bytes past the fourth
// do not count.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_resize(std::string_view payload);

}  // namespace velkanter::local_pty::bridge
