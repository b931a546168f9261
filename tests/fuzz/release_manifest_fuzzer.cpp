// The release feed's manifest and the signature and key texts inside it,
// all of which come from the network. A manifest that reads names a version
// that parses and a package address; a signature that reads keeps its
// trusted comment on one line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "updater/minisign.hpp"
#include "updater/release_manifest.hpp"

using namespace velkanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  (void)updater::read_public_key(input);
  if (auto signature = updater::read_signature(input)) {
    if (signature->trusted_comment.find('\n') != std::string::npos) {
      fuzz::property_failed("a trusted comment across lines", input, signature->trusted_comment);
    }
  }
  auto manifest = updater::parse_release_manifest(input, "linux-x86_64");
  if (!manifest) return 0;
  if (!updater::parse_version(manifest->version)) {
    fuzz::property_failed("a manifest version that does not parse", input, manifest->version);
  }
  if (manifest->url.empty()) fuzz::property_failed("a manifest without an address", input, "");
  (void)updater::read_signature(manifest->signature);
  return 0;
}
