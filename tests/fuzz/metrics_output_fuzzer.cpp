// The output of the resource-collection script, as a server sends it back:
// every section reader behind read_metrics_output, with and without a stored
// processor sample. An accepted output must give a record whose JSON reads
// back, holds no broken number and keeps its lists within their limits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ops/metrics_parser.hpp"
#include "ops/system_metrics.hpp"

using namespace velkanter;
using sessions::CpuSample;

namespace {

[[noreturn]] void property_failed(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Every figure written is a finite number or null.
void check_numbers(const json::Json& value, const std::string& whole) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) property_failed("a broken number", whole);
  if (value.is_structured()) {
    for (const auto& item : value) check_numbers(item, whole);
  }
}

void check(const ops::MetricsReading& reading) {
  const ops::SystemMetrics& metrics = reading.metrics;
  if (metrics.processes.size() > ops::kMetricsListLimit || metrics.mounts.size() > ops::kMetricsListLimit) {
    property_failed("a list beyond its limit", metrics.hostname);
  }
  const json::Json record = ops::system_metrics_to_json(metrics);
  const std::string text = record.dump();
  check_numbers(record, text);
  const auto again = json::Json::parse(text, nullptr, false);
  if (again.is_discarded() || again.size() != 18) property_failed("the record's JSON does not read back whole", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  for (const std::optional<CpuSample>& stored : {std::optional<CpuSample>{}, std::optional<CpuSample>{CpuSample{7, 3}}}) {
    auto reading = ops::read_metrics_output(output, 0, "", stored);
    if (reading) check(*reading);
  }
  // The exit-status path reads standard error the same lossy way.
  (void)ops::read_metrics_output(output, 1, output.substr(0, 4096), std::nullopt);
  return 0;
}
