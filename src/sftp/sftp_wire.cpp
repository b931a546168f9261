/*
 * Converts between SFTP packet bodies and the structs the client works with. Reading goes through
 * one cursor that fails for good at the first short field, so a parser can read several fields in
 * a row and test them afterwards, and it answers either a whole result or none. Writing appends
 * fields to a growing byte string, and the framing functions put the length and type in front.
 * Integers travel with the most significant byte first.
 */
#include "sftp/sftp_wire.hpp"

#include <array>

namespace velkanter::sftp {
namespace {

// These bits say which attribute fields follow. The fields come in the order of the bits, lowest
// first, and the reader and the writer must agree on that.
constexpr std::uint32_t kAttrSize = 0x01;
constexpr std::uint32_t kAttrUidGid = 0x02;
constexpr std::uint32_t kAttrPermissions = 0x04;
constexpr std::uint32_t kAttrTimes = 0x08;
constexpr std::uint32_t kAttrExtended = 0x80000000u;

// Every read answers none once the body runs short, and stays failed.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : rest_(body) {}

  std::optional<std::uint8_t> u8() {
    if (failed_ || rest_.empty()) return fail<std::uint8_t>();
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  std::optional<std::uint32_t> u32() {
    if (failed_ || rest_.size() < 4) return fail<std::uint32_t>();
    const std::uint32_t value = read_length(rest_);
    rest_.remove_prefix(4);
    return value;
  }
  // Separate statements fix the order, high half first: the words 1 and 2 give 0x100000002. When
  // the first read fails, the second fails as well.
  std::optional<std::uint64_t> u64() {
    const auto high = u32();
    const auto low = u32();
    if (!high || !low) return std::nullopt;
    return (static_cast<std::uint64_t>(*high) << 32) | *low;
  }
  // The view points into the body given to the constructor, so callers copy what must outlive it.
  // A length of 0 gives an empty view, not a failure.
  std::optional<std::string_view> string() {
    const auto length = u32();
    if (!length || rest_.size() < *length) return fail<std::string_view>();
    const std::string_view value = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return value;
  }
  std::optional<Attributes> attributes() {
    const auto flags = u32();
    if (!flags) return std::nullopt;
    Attributes out;
    if (*flags & kAttrSize) {
      out.size = u64();
      if (!out.size) return std::nullopt;
    }
    if (*flags & kAttrUidGid) {
      out.uid = u32();
      out.gid = u32();
      if (!out.uid || !out.gid) return std::nullopt;
    }
    if (*flags & kAttrPermissions) {
      out.permissions = u32();
      if (!out.permissions) return std::nullopt;
    }
    if (*flags & kAttrTimes) {
      out.atime = u32();
      out.mtime = u32();
      if (!out.atime || !out.mtime) return std::nullopt;
    }
    // The extended pairs are not kept, but they must be consumed, or the next entry of a name list
    // would start at the wrong byte.
    if (*flags & kAttrExtended) {
      const auto count = u32();
      if (!count) return std::nullopt;
      // Each pair takes at least eight bytes, so a count beyond that is a lie
      // we stop reading at once.
      if (*count > rest_.size() / 8) return fail<Attributes>();
      for (std::uint32_t i = 0; i < *count; ++i) {
        if (!string() || !string()) return std::nullopt;
      }
    }
    return out;
  }

  bool ok() const { return !failed_; }
  // False after a failure even though nothing is left, so a body that ran short is not taken for
  // one read to its end.
  bool at_end() const { return !failed_ && rest_.empty(); }
  std::string_view rest() const { return rest_; }
  std::size_t remaining() const { return rest_.size(); }

 private:
  template <class T>
  std::optional<T> fail() {
    failed_ = true;
    rest_ = {};
    return std::nullopt;
  }

  std::string_view rest_;
  bool failed_ = false;
};

bool read_names(BodyReader& reader, Reply& reply) {
  const auto count = reader.u32();
  // Checked before the reserve, which keeps the allocation in proportion to the body: with 30
  // bytes left, 30 / 12 is 2 and a count of 3 is refused.
  if (!count) return false;
  // Every entry takes at least twelve bytes (two lengths and the flags).
  if (*count > reader.remaining() / 12) return false;
  reply.names.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto name = reader.string();
    const auto long_name = reader.string();
    auto attributes = reader.attributes();
    if (!name || !long_name || !attributes) return false;
    reply.names.push_back(NameEntry{std::string(*name), std::string(*long_name), std::move(*attributes)});
  }
  return true;
}

bool read_body(BodyReader& reader, Reply& reply) {
  switch (reply.type) {
    case PacketType::Status: {
      const auto code = reader.u32();
      if (!code) return false;
      reply.status.code = *code;
      // Version 3 servers send a message and a language tag; some older ones
      // send neither, and the status stands alone.
      if (reader.at_end()) return true;
      const auto message = reader.string();
      if (!message) return false;
      reply.status.message = std::string(*message);
      if (reader.at_end()) return true;
      return reader.string().has_value();
    }
    case PacketType::Handle: {
      const auto handle = reader.string();
      if (!handle) return false;
      reply.handle = std::string(*handle);
      return true;
    }
    case PacketType::Data: {
      const auto data = reader.string();
      if (!data) return false;
      reply.data = std::string(*data);
      return true;
    }
    case PacketType::Name:
      return read_names(reader, reply);
    case PacketType::Attrs: {
      auto attributes = reader.attributes();
      if (!attributes) return false;
      reply.attributes = std::move(*attributes);
      return true;
    }
    case PacketType::ExtendedReply:
      reply.data = std::string(reader.rest());
      // Taking the rest does not advance the reader; an empty one in its place lets the end check
      // in parse_reply pass.
      reader = BodyReader({});
      return true;
    // A type without a case makes parse_reply answer none, which dispatch hands to the waiting
    // request as a malformed reply.
    default:
      return false;
  }
}

}  // namespace

// The code is the index, so the order of the table matters: 2 gives "No such file", while 9, the
// first past its end, gives "Unknown status 9".
std::string status_name(std::uint32_t code) {
  static constexpr std::array<std::string_view, 9> kNames{
      "Ok", "Eof", "No such file", "Permission denied", "Failure", "Bad message", "No connection",
      "Connection lost", "Operation unsupported"};
  if (code < kNames.size()) return std::string(kNames[code]);
  return "Unknown status " + std::to_string(code);
}

// Needs at least four bytes, which callers check first. The casts to unsigned char keep bytes from
// 0x80 up from being sign-extended where char is signed: 00 00 01 80 gives 384.
std::uint32_t read_length(std::string_view bytes) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
}

// The body starts at the type byte, without the length prefix. Bytes left over after the last
// field make the whole reply invalid. The shortest status is 9 bytes: type, id and code.
std::optional<Reply> parse_reply(std::string_view body) {
  BodyReader reader(body);
  const auto type = reader.u8();
  const auto id = reader.u32();
  if (!type || !id) return std::nullopt;
  Reply reply;
  reply.type = static_cast<PacketType>(*type);
  reply.id = *id;
  if (!read_body(reader, reply) || !reader.at_end()) return std::nullopt;
  return reply;
}

std::optional<VersionReply> parse_version(std::string_view body) {
  BodyReader reader(body);
  const auto type = reader.u8();
  const auto version = reader.u32();
  if (!type || *type != static_cast<std::uint8_t>(PacketType::Version) || !version) return std::nullopt;
  VersionReply reply;
  reply.version = *version;
  // A failed reader never reports its end, so the return on an incomplete pair is what stops the
  // loop then.
  while (!reader.at_end()) {
    const auto name = reader.string();
    const auto value = reader.string();
    if (!name || !value) return std::nullopt;
    reply.extensions.emplace_back(std::string(*name), std::string(*value));
  }
  return reply;
}

// Expects the bytes after type and id, as read_body stores them in data for an extended reply.
// Fewer than 32 give none; further bytes are ignored.
std::optional<ServerLimits> parse_limits(std::string_view extended_reply_body) {
  BodyReader reader(extended_reply_body);
  ServerLimits limits;
  const auto packet = reader.u64();
  const auto read = reader.u64();
  const auto write = reader.u64();
  const auto handles = reader.u64();
  if (!packet || !read || !write || !handles) return std::nullopt;
  limits.max_packet_length = *packet;
  limits.max_read_length = *read;
  limits.max_write_length = *write;
  limits.max_open_handles = *handles;
  return limits;
}

FieldWriter& FieldWriter::u8(std::uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

FieldWriter& FieldWriter::u32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>((value >> shift) & 0xff));
  return *this;
}

FieldWriter& FieldWriter::u64(std::uint64_t value) {
  u32(static_cast<std::uint32_t>(value >> 32));
  return u32(static_cast<std::uint32_t>(value));
}

FieldWriter& FieldWriter::string(std::string_view bytes) {
  u32(static_cast<std::uint32_t>(bytes.size()));
  bytes_.append(bytes);
  return *this;
}

// The flags word goes first, so it is settled before any field is written. A pair shares one bit
// and is sent only when both halves are set; a uid without a gid is left out. Permissions with
// both times give flags 0x0c and 16 bytes in all.
FieldWriter& FieldWriter::attributes(const Attributes& attributes) {
  std::uint32_t flags = 0;
  if (attributes.size) flags |= kAttrSize;
  if (attributes.uid && attributes.gid) flags |= kAttrUidGid;
  if (attributes.permissions) flags |= kAttrPermissions;
  if (attributes.atime && attributes.mtime) flags |= kAttrTimes;
  u32(flags);
  if (attributes.size) u64(*attributes.size);
  if (flags & kAttrUidGid) u32(*attributes.uid).u32(*attributes.gid);
  if (attributes.permissions) u32(*attributes.permissions);
  if (flags & kAttrTimes) u32(*attributes.atime).u32(*attributes.mtime);
  return *this;
}

// The length leaves out its own four bytes but counts the type and the id, hence the 5. Ten bytes
// of fields give a length of 15 and a packet of 19.
std::string frame_request(PacketType type, std::uint32_t id, std::string_view fields) {
  FieldWriter header;
  header.u32(static_cast<std::uint32_t>(fields.size() + 5)).u8(static_cast<std::uint8_t>(type)).u32(id);
  std::string packet = std::move(header).take();
  packet.append(fields);
  return packet;
}

// The protocol version, 3, stands where other requests carry their id, which is why the answer is
// matched through version_waiter and not by id.
std::string frame_init() {
  FieldWriter packet;
  packet.u32(5).u8(static_cast<std::uint8_t>(PacketType::Init)).u32(3);
  return std::move(packet).take();
}

}  // namespace velkanter::sftp
