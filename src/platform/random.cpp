#include "platform/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velkanter::platform {
namespace {

bool fill_from_urandom(std::span<std::byte> buffer) {
  std::FILE* file = std::fopen("/dev/urandom", "rb");
  if (!file) return false;
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
  std::fclose(file);
  return got == buffer.size();
}

}  // namespace

void fill_random(std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (fill_from_urandom(buffer.subspan(filled))) return;
    std::fputs("no cryptographic random source is available\n", stderr);
    std::abort();
  }
}

std::string new_uuid_v4() {
  std::array<std::byte, 16> bytes{};
  fill_random(bytes);
  bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto value = std::to_integer<unsigned>(bytes[i]);
    out += kHex[value >> 4];
    out += kHex[value & 0x0f];
  }
  return out;
}

}  // namespace velkanter::platform
