#include "app/shell_script.hpp"

#include "app/assets.hpp"
#include "app/embedded_assets.hpp"

namespace velkanter::app {
namespace {

// How the script file sets its test-hook flag, and how a test run sets it.
constexpr std::string_view kHooksOff = "const TEST_HOOKS = false;";
constexpr std::string_view kHooksOn = "const TEST_HOOKS = true;";

}  // namespace

std::string shell_script(bool test_hooks) {
  const page_assets::StoredAsset& stored = page_assets::kInjectedScript;
  std::string script = brotli_decompress(stored.data, stored.size).value_or(std::string());
  if (test_hooks) {
    const std::size_t at = script.find(kHooksOff);
    if (at != std::string::npos) script.replace(at, kHooksOff.size(), kHooksOn);
  }
  return script;
}

}  // namespace velkanter::app
