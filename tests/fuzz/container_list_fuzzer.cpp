// The docker panel's reading of `docker ps` and `docker stats` as a server
// prints them (each made valid UTF-8 first, as the command runner does).
// The input is the listing, a NUL, then the statistics. Every container read
// must write as JSON and, printed again as both outputs, read back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "ops/docker_operations.hpp"
#include "platform/unicode.hpp"

using namespace velkanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t split = input.find('\0');
  const std::string statistics =
      split == std::string_view::npos ? std::string() : platform::to_valid_utf8(input.substr(split + 1));
  // The listing is read twice: as it came, with the statistics as they
  // came, and as printed again, with the figures printed beside it.
  std::string printed_statistics;
  fuzz::check_line_listing(
      platform::to_valid_utf8(input.substr(0, split)),
      [&](const std::string& listing) {
        return ops::parse_container_list(listing, printed_statistics.empty() ? statistics : printed_statistics);
      },
      ops::docker_containers_to_json, [&](const ops::DockerContainer& container) {
        printed_statistics += container.id + '\t' + container.cpu_percent + '\t' + container.memory_usage + '\n';
        return container.id + '\t' + container.name + '\t' + container.image + '\t' + container.status + '\t' +
               container.state + '\t' + container.ports;
      });
  return 0;
}
