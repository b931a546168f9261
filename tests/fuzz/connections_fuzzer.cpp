// connections.json as the store reads it at every command that lists or
// changes profiles. Whatever it accepts, written in the store's own form,
// must read back as the same profiles.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "store/connections.hpp"

using namespace velkanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz::scratch_file("connections.json", fuzz::as_text(data, size));
  auto loaded = store::load_database(path);
  if (!loaded) return 0;
  (void)store::load_profiles(path);

  const auto first = json::render_pretty(store::database_to_json(*loaded));
  if (!first) return 0;
  const auto again_path = fuzz::scratch_file("connections-again.json", *first);
  auto again = store::load_database(again_path);
  if (!again) fuzz::property_failed("written profiles do not read back", *first, display_app_error(again.error()));
  const auto second = json::render_pretty(store::database_to_json(*again));
  if (!second || *second != *first) {
    fuzz::property_failed("profiles change on a second reading", *first, second ? *second : "");
  }
  return 0;
}
