// The SOCKS5 greeting and request a client sends to a dynamic forward, read
// step by step as the connection reads them: each step takes exactly the
// bytes it asked for and never more than the client sent. A request read to
// its end names a port taken from its last two bytes and a host that is
// UTF-8 without a NUL; every reply is the method choice or a ten-byte reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "forwarding/socks5_request.hpp"
#include "platform/unicode.hpp"

using namespace velkanter;
namespace socks5 = velkanter::forwarding::socks5;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  socks5::RequestReader reader;
  std::size_t offset = 0;
  while (reader.wanted() > 0 && offset + reader.wanted() <= input.size()) {
    const std::size_t wanted = reader.wanted();
    const socks5::RequestReader::Outcome outcome = reader.feed(input.substr(offset, wanted));
    offset += wanted;
    const bool method_choice = outcome.reply == std::string_view("\x05\x00", 2);
    if (!outcome.reply.empty() && !method_choice && outcome.reply.size() != 10) {
      fuzz::property_failed("a reply that is neither the method choice nor ten bytes", input, outcome.reply);
    }
    if (outcome.error) break;
  }
  if (!reader.done()) return 0;
  const auto port_bytes = input.substr(offset - 2, 2);
  const auto port = static_cast<std::uint16_t>((static_cast<std::uint8_t>(port_bytes[0]) << 8) |
                                               static_cast<std::uint8_t>(port_bytes[1]));
  const socks5::Target& target = reader.target();
  if (target.port != port) fuzz::property_failed("the port is not the request's last two bytes", input, target.host);
  if (target.host.find('\0') != std::string::npos || !platform::is_valid_utf8(target.host)) {
    fuzz::property_failed("a host with a NUL or not UTF-8", input, target.host);
  }
  return 0;
}
