// The SFTP reply parser on arbitrary bytes: every packet body a server can
// send (status, handle, data, names with attributes, extended replies), the
// version reply and the limits reply. Nothing may read past the input or
// allocate for counts the input cannot hold.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sftp/sftp_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  namespace sftp = velkanter::sftp;
  if (auto reply = sftp::parse_reply(body)) {
    for (const auto& entry : reply->names) {
      (void)entry.attributes.is_directory();
    }
    if (reply->type == sftp::PacketType::ExtendedReply) (void)sftp::parse_limits(reply->data);
  }
  (void)sftp::parse_version(body);
  return 0;
}
