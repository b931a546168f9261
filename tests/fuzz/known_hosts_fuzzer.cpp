// The known_hosts file of the data directory, read at start-up, and a host
// key text as the page hands it back to be trusted. Every entry the reader
// accepts, saved again, must read back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "host_keys/known_host_store.hpp"

using namespace velkanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  (void)velkanter::host_keys::openssh_public_key_fault(std::string(input.substr(0, input.find('\n'))));

  auto entries = velkanter::host_keys::load_known_hosts(fuzz::scratch_file("known_hosts", input));
  if (!entries) return 0;
  std::string listed;
  for (const auto& [entry, key_text] : *entries) {
    listed += entry + " " + key_text + "\n";
    if (auto fault = velkanter::host_keys::openssh_public_key_fault(key_text)) {
      fuzz::property_failed("an accepted key does not parse on its own", key_text, *fault);
    }
  }
  const auto saved_path = fuzz::scratch_folder() / "known_hosts.saved";
  if (!velkanter::host_keys::save_known_hosts(saved_path, *entries)) return 0;
  auto again = velkanter::host_keys::load_known_hosts(saved_path);
  if (!again) fuzz::property_failed("saved entries do not read back", listed, display_app_error(again.error()));
  if (*again != *entries) fuzz::property_failed("saved entries change on a second reading", listed, "");
  return 0;
}
