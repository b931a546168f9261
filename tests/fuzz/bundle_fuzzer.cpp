// An export bundle, the file a user picks to import profiles from. What the
// reader accepts, exported again, must read back as the same bundle.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "store/bundle.hpp"
#include "store/record_fields.hpp"

using namespace velkanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bundle = store::record::read_document<store::ConnectionBundle>(fuzz::as_text(data, size),
                                                                     store::read_connection_bundle);
  if (!bundle) return 0;
  const auto first = json::render_pretty(store::bundle_to_json(*bundle));
  if (!first) return 0;
  auto again = store::record::read_document<store::ConnectionBundle>(*first, store::read_connection_bundle);
  if (!again) fuzz::property_failed("an exported bundle does not read back", *first, again.error());
  if (!(*again == *bundle)) {
    const auto second = json::render_pretty(store::bundle_to_json(*again));
    fuzz::property_failed("the bundle changes on a second reading", *first, second ? *second : "");
  }
  return 0;
}
