#pragma once
// The packets of SFTP protocol version 3: building the requests we send and
// taking apart the replies a server sends back. Nothing here trusts a
// length field: every read is checked against what actually arrived.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkanter::sftp {

enum class PacketType : std::uint8_t {
  Init = 1,
  Version = 2,
  Open = 3,
  Close = 4,
  Read = 5,
  Write = 6,
  Lstat = 7,
  Fstat = 8,
  Setstat = 9,
  Fsetstat = 10,
  Opendir = 11,
  Readdir = 12,
  Remove = 13,
  Mkdir = 14,
  Rmdir = 15,
  Realpath = 16,
  Stat = 17,
  Rename = 18,
  Status = 101,
  Handle = 102,
  Data = 103,
  Name = 104,
  Attrs = 105,
  Extended = 200,
  ExtendedReply = 201,
};

enum StatusCode : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// Open flags (pflags).
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

inline constexpr std::uint32_t kModeTypeMask = 0xF000;
inline constexpr std::uint32_t kModeDirectory = 0x4000;
inline constexpr std::uint32_t kModeRegular = 0x8000;
inline constexpr std::uint32_t kModeSymlink = 0xA000;

// "Ok", "Eof", "No such file", ...; codes past 8 read "Unknown status N".
std::string status_name(std::uint32_t code);

// The attributes a server may send; each is optional on the wire.
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;

  bool is_directory() const { return permissions && (*permissions & kModeTypeMask) == kModeDirectory; }
  bool is_regular() const { return permissions && (*permissions & kModeTypeMask) == kModeRegular; }
  bool is_symlink() const { return permissions && (*permissions & kModeTypeMask) == kModeSymlink; }
  // A type that is told and is neither a regular file nor a directory: a
  // device, FIFO, socket or link.
  bool is_special() const { return permissions && !is_regular() && !is_directory(); }
};

struct NameEntry {
  std::string name;  // raw bytes as the server sent them
  std::string long_name;
  Attributes attributes;
};

struct StatusReply {
  std::uint32_t code = kOk;
  std::string message;
};

// One reply to a request, taken apart according to its type. Only the
// members of that type are filled.
struct Reply {
  PacketType type = PacketType::Status;
  std::uint32_t id = 0;
  StatusReply status;            // Status
  std::string handle;            // Handle
  std::string data;              // Data; the raw body of ExtendedReply
  std::vector<NameEntry> names;  // Name
  Attributes attributes;         // Attrs
};

struct VersionReply {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};

// What limits@openssh.com answers; zero means no limit.
struct ServerLimits {
  std::uint64_t max_packet_length = 0;
  std::uint64_t max_read_length = 0;
  std::uint64_t max_write_length = 0;
  std::uint64_t max_open_handles = 0;
};

// Parses the body of one packet (the bytes after its length field).
// Answers none for a packet that is cut short, carries more than its type
// holds, or has a type we never expect.
std::optional<Reply> parse_reply(std::string_view body);
std::optional<VersionReply> parse_version(std::string_view body);
std::optional<ServerLimits> parse_limits(std::string_view extended_reply_body);

// The fields of a request after its id, in wire order.
class FieldWriter {
 public:
  FieldWriter& u8(std::uint8_t value);
  FieldWriter& u32(std::uint32_t value);
  FieldWriter& u64(std::uint64_t value);
  FieldWriter& string(std::string_view bytes);
  FieldWriter& attributes(const Attributes& attributes);
  std::string take() && { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// One request packet: length, type, id, then the fields.
std::string frame_request(PacketType type, std::uint32_t id, std::string_view fields);
// The version request, which carries no id: we speak version 3 and offer
// no extensions.
std::string frame_init();

// Reads a big-endian length field at the front of `bytes`.
std::uint32_t read_length(std::string_view bytes);

}  // namespace velkanter::sftp
