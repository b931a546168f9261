// workbench.json (profile metadata, history, snippets and settings) as the
// store reads it at start-up and for the page. What it accepts and writes
// again must read back the same; a write it refuses must leave no file.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.hpp"
#include "store/workbench.hpp"

using namespace velkanter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz::scratch_file("workbench.json", fuzz::as_text(data, size));
  auto loaded = store::load_workbench(path);
  if (!loaded) return 0;

  const auto first = json::render_compact(store::workbench_to_json(*loaded));
  const auto again_path = fuzz::scratch_folder() / "workbench-again.json";
  std::filesystem::remove(again_path);
  if (auto written = store::write_workbench(again_path, *loaded); !written) {
    if (std::filesystem::exists(again_path)) {
      fuzz::property_failed("a refused write left a file", first, display_app_error(written.error()));
    }
    return 0;
  }
  auto again = store::load_workbench(again_path);
  if (!again) fuzz::property_failed("a written workbench does not read back", first, display_app_error(again.error()));
  const auto second = json::render_compact(store::workbench_to_json(*again));
  if (second != first) fuzz::property_failed("the workbench changes on a second reading", first, second);
  return 0;
}
