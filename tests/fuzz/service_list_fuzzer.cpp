// The services panel's reading of `systemctl list-units` as a server prints
// it (made valid UTF-8 first, as the command runner does). Every service
// read must write as JSON and, printed again as a line, read back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "ops/systemd_operations.hpp"
#include "platform/unicode.hpp"

using namespace velkanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_line_listing(platform::to_valid_utf8(fuzz::as_text(data, size)), ops::parse_service_list,
                           ops::systemd_services_to_json, [](const ops::SystemdService& service) {
                             return service.unit + ' ' + service.load + ' ' + service.active + ' ' + service.sub +
                                    ' ' + service.description;
                           });
  return 0;
}
