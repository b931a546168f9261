// The byte stream between the program and its elevated terminal helper,
// read frame by frame as either side reads it, with the payloads that are
// parsed further (sizes, exit texts). The frames read, encoded again, must
// give back the bytes they were read from.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "local_pty/bridge_frame.hpp"
#include "local_pty/elevated_terminal.hpp"

using namespace velkanter;
namespace bridge = velkanter::local_pty::bridge;

namespace {

// The input as a readable descriptor that ends where the input ends.
int stream_of(std::string_view bytes) {
  static const int fd = ::memfd_create("bridge-stream", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) !=
                                                static_cast<ssize_t>(bytes.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    std::perror("fuzz: memfd");
    std::abort();
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const int fd = stream_of(input);
  std::string encoded;
  for (;;) {
    auto frame = bridge::read_frame(fd);
    if (!frame || !*frame) break;
    const bridge::Frame& read = **frame;
    encoded += bridge::encode_frame(read.kind, read.payload);
    // The two directions share kind numbers: a size going in, the exit
    // text coming out.
    if (read.kind == bridge::kResizeFrame) {
      if (const auto resize = bridge::parse_resize(read.payload)) {
        const std::string again = bridge::resize_payload(resize->first, resize->second);
        if (read.payload.substr(0, again.size()) != again) {
          fuzz::property_failed("a size does not encode back", read.payload, again);
        }
      }
    }
    if (read.kind == bridge::kExitFrame) (void)local_pty::bridge_exit_text(read.payload);
  }
  if (input.substr(0, encoded.size()) != encoded) {
    fuzz::property_failed("frames do not encode back to their bytes", input, encoded);
  }
  return 0;
}
