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
//   relay     runs OpenSSH's sftp-server behind it and passes everything
//             on, changed by the words after it: "no-posix-rename" makes
//             that server refuse the extension and leaves it out of the
//             version reply; "hostile-names" adds names no honest server
//             sends ("../escape", "a/b", "a\b", "D:x", "", ".", "..",
//             "nul\0x") to every directory listing, as regular files;
//             "failing-reads" answers every read of a file with a failure
//   overlong-once MARKER
//             overlong when the file MARKER does not exist yet (it is made),
//             else bare: a server whose first channel breaks
//   endless   bare, but every directory read answers 1000 more names
//   nameless  bare, but every directory read answers a reply of no names

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool read_exact(std::string& out, std::size_t count, int fd = STDIN_FILENO) {
  out.resize(count);
  std::size_t at = 0;
  while (at < count) {
    const ssize_t got = ::read(fd, out.data() + at, count - at);
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(std::string_view bytes, int fd = STDOUT_FILENO) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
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

void send_many_names(std::uint32_t id, int first, int count) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(count));
  for (int i = first; i < first + count; ++i) {
    const std::string name = "entry-" + std::to_string(i);
    put_string(body, name);
    put_string(body, name);
    put_u32(body, 0);
  }
  send_packet(104, id, body);
}

void answer_bare(const std::string& mode, std::uint8_t type, std::uint32_t id, std::string_view rest,
                 int& readdir_calls) {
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
      if (mode == "endless") {
        send_many_names(id, 1000 * readdir_calls++, 1000);
      } else if (mode == "nameless") {
        send_many_names(id, 0, 0);
      } else if (readdir_calls++ == 0) {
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

// --- relay ------------------------------------------------------------------

struct Relay {
  bool no_posix_rename = false;
  bool hostile_names = false;
  bool failing_reads = false;
  int to_server = -1;
  int from_server = -1;
  std::map<std::uint32_t, std::uint8_t> request_types;
};

std::string packet_of(std::string_view body) {
  std::string packet;
  put_u32(packet, static_cast<std::uint32_t>(body.size()));
  packet.append(body);
  return packet;
}

// The version reply without the posix-rename extension.
std::string without_posix_rename(std::string_view body) {
  std::string out(body.substr(0, 5));
  for (std::size_t at = 5; at + 4 <= body.size();) {
    const std::uint32_t name_length = u32_at(body, at);
    const std::string_view name = body.substr(at + 4, name_length);
    const std::size_t data_at = at + 4 + name_length;
    const std::uint32_t data_length = u32_at(body, data_at);
    const std::string_view pair = body.substr(at, 8 + name_length + data_length);
    if (name != "posix-rename@openssh.com") out.append(pair);
    at += pair.size();
  }
  return out;
}

std::string with_hostile_names(std::string_view body) {
  static const std::vector<std::string> names{"../escape", "a/b", "a\\b", "D:x", "", ".", "..",
                                              std::string("nul\0x", 5)};
  std::string out(body.substr(0, 5));
  put_u32(out, u32_at(body, 5) + static_cast<std::uint32_t>(names.size()));
  out.append(body.substr(9));
  for (const std::string& name : names) {
    put_string(out, name);
    put_string(out, name);
    put_u32(out, 0x01 | 0x04);  // size, permissions
    put_u32(out, 0);
    put_u32(out, 5);
    put_u32(out, 0100644);
  }
  return out;
}

// From the client to the server: passed on, the type of each request kept.
bool pass_request(Relay& relay) {
  std::string header;
  std::string body;
  if (!read_exact(header, 4) || !read_exact(body, u32_at(header, 0))) return false;
  if (body.size() >= 5) relay.request_types[u32_at(body, 1)] = static_cast<std::uint8_t>(body[0]);
  write_all(header + body, relay.to_server);
  return true;
}

// From the server to the client, changed as the mode says.
bool pass_reply(Relay& relay) {
  std::string header;
  std::string body;
  if (!read_exact(header, 4, relay.from_server) || !read_exact(body, u32_at(header, 0), relay.from_server)) {
    return false;
  }
  const auto type = body.empty() ? 0 : static_cast<std::uint8_t>(body[0]);
  if (type == 2 && relay.no_posix_rename) body = without_posix_rename(body);
  if (type == 104 && body.size() >= 9) {
    const auto request = relay.request_types.find(u32_at(body, 1));
    if (request != relay.request_types.end() && request->second == 12 && relay.hostile_names) {
      body = with_hostile_names(body);
    }
  }
  if (type == 103 && relay.failing_reads && body.size() >= 5) {
    std::string failure = body.substr(0, 5);
    failure[0] = static_cast<char>(101);
    put_u32(failure, 4);
    put_string(failure, "Failure");
    put_string(failure, "");
    body = failure;
  }
  if (type != 2 && body.size() >= 5) relay.request_types.erase(u32_at(body, 1));
  write_all(packet_of(body));
  return true;
}

int run_relay(int argc, char** argv) {
  Relay relay;
  for (int i = 2; i < argc; ++i) {
    const std::string_view word = argv[i];
    relay.no_posix_rename |= word == "no-posix-rename";
    relay.hostile_names |= word == "hostile-names";
    relay.failing_reads |= word == "failing-reads";
  }
  int down[2];
  int up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::dup2(down[0], STDIN_FILENO);
    ::dup2(up[1], STDOUT_FILENO);
    ::close(down[1]);
    ::close(up[0]);
    if (relay.no_posix_rename) {
      ::execl("/usr/lib/openssh/sftp-server", "sftp-server", "-P", "posix-rename@openssh.com", nullptr);
    } else {
      ::execl("/usr/lib/openssh/sftp-server", "sftp-server", nullptr);
    }
    ::_exit(127);
  }
  ::close(down[0]);
  ::close(up[1]);
  relay.to_server = down[1];
  relay.from_server = up[0];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {relay.from_server, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return 1;
    if ((fds[0].revents & (POLLIN | POLLHUP)) && !pass_request(relay)) return 0;
    if ((fds[1].revents & (POLLIN | POLLHUP)) && !pass_reply(relay)) return 0;
  }
}

// Whether this is the first server to see the marker missing; it makes it.
bool first_to_mark(const char* marker) {
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "relay") return run_relay(argc, argv);
  if (mode == "overlong-once") mode = argc > 2 && first_to_mark(argv[2]) ? "overlong" : "bare";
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
    answer_bare(mode, type, id, std::string_view(body).substr(5), readdir_calls);
  }
}
