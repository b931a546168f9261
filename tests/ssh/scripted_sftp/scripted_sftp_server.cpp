// An SFTP server that misbehaves on purpose, started by sshd as the "sftp"
// subsystem of a test server. Its one argument picks the misbehaviour:
//
//   silent    never answers, not even the version request
//   mute      answers the version request, then nothing
//   bare      answers everything, but with no attributes at all: no size,
//             no permissions, no times; listings hold names no server should
//             send; a file of 1 MiB + 100 bytes whose size is never told;
//             REALPATH of "many" answers two names, of "none" no name
//   overlong  answers the version request, then a reply whose length field
//             claims 256 MiB

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool read_exact(std::string& out, std::size_t count) {
  out.resize(count);
  std::size_t at = 0;
  while (at < count) {
    const ssize_t got = ::read(STDIN_FILENO, out.data() + at, count - at);
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_string(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

void send_packet(std::uint8_t type, std::uint32_t id, const std::string& body) {
  std::string packet;
  put_u32(packet, static_cast<std::uint32_t>(body.size() + 5));
  packet.push_back(static_cast<char>(type));
  put_u32(packet, id);
  packet += body;
  write_all(packet);
}

void send_status(std::uint32_t id, std::uint32_t code, std::string_view message) {
  std::string body;
  put_u32(body, code);
  put_string(body, message);
  put_string(body, "");
  send_packet(101, id, body);
}

void send_names(std::uint32_t id, std::initializer_list<std::pair<std::string_view, std::uint32_t>> names) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(names.size()));
  for (const auto& [name, permissions] : names) {
    put_string(body, name);
    put_string(body, name);
    if (permissions == 0) {
      put_u32(body, 0);
    } else {
      put_u32(body, 0x04);
      put_u32(body, permissions);
    }
  }
  send_packet(104, id, body);
}

constexpr std::uint64_t kFileSize = 1024 * 1024 + 100;

void answer_bare(std::uint8_t type, std::uint32_t id, std::string_view rest, int& readdir_calls) {
  switch (type) {
    case 7:    // lstat
    case 17:   // stat
    case 8: {  // fstat
      std::string body;
      put_u32(body, 0);
      send_packet(105, id, body);
      return;
    }
    case 11:  // opendir
      readdir_calls = 0;
      send_packet(102, id, std::string("\0\0\0\1d", 5));
      return;
    case 12:  // readdir
      if (readdir_calls++ == 0) {
        send_names(id, {{".", 040755}, {"..", 040755}, {"plain", 0}, {"sub", 040755}, {"bad/name", 0},
                        {std::string_view("nul\0name", 8), 0}, {"", 0}});
      } else {
        send_status(id, 1, "End of file");
      }
      return;
    case 3:  // open
      send_packet(102, id, std::string("\0\0\0\1f", 5));
      return;
    case 5: {  // read: handle, offset, length
      const std::uint32_t handle_length = u32_at(rest, 0);
      const std::size_t at = 4 + handle_length;
      const std::uint64_t offset = (static_cast<std::uint64_t>(u32_at(rest, at)) << 32) | u32_at(rest, at + 4);
      const std::uint32_t length = u32_at(rest, at + 8);
      if (offset >= kFileSize) {
        send_status(id, 1, "End of file");
        return;
      }
      std::string body;
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kFileSize - offset));
      put_string(body, std::string(count, 'a'));
      send_packet(103, id, body);
      return;
    }
    case 16: {  // realpath
      const std::string_view path = rest.substr(4, u32_at(rest, 0));
      if (path == "many") {
        send_names(id, {{"/first", 0}, {"/second", 0}});
      } else if (path == "none") {
        std::string body;
        put_u32(body, 0);
        send_packet(104, id, body);
      } else {
        send_names(id, {{path, 0}});
      }
      return;
    }
    default:
      send_status(id, 0, "Success");
      return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int readdir_calls = 0;
  std::string header;
  std::string body;
  for (bool first = true;; first = false) {
    if (!read_exact(header, 4) || !read_exact(body, u32_at(header, 0)) || body.empty()) return 0;
    if (mode == "silent") continue;
    if (first) {
      std::string version;
      put_u32(version, 5);
      version.push_back(2);
      put_u32(version, 3);
      write_all(version);
      continue;
    }
    if (mode == "mute" || body.size() < 5) continue;
    const auto type = static_cast<std::uint8_t>(body[0]);
    const std::uint32_t id = u32_at(body, 1);
    if (mode == "overlong") {
      std::string claim;
      put_u32(claim, 256u * 1024 * 1024);
      claim.push_back(103);
      put_u32(claim, id);
      write_all(claim);
      continue;
    }
    answer_bare(type, id, std::string_view(body).substr(5), readdir_calls);
  }
}
