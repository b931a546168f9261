#pragma once
// The resource figures of a server, read from the output of the collection
// script: sections announced by a marker line (0x1E, the section name, a
// line feed) holding the raw /proc files and the output of df and ps. Pure
// functions of their input; every failure is Ssh with a fixed text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sessions/cpu_sample.hpp"

namespace velkanter::ops {

struct ProcessUsage {
  std::string name;
  float cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
};

struct MountUsage {
  std::string path;
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  float percent = 0;
};

struct SystemMetrics {
  std::string hostname;
  std::string system;
  // None when there is no previous sample or the counters went back; a NaN
  // (no time passed between the samples) is written as null too.
  std::optional<float> cpu_percent;
  float memory_percent = 0;
  std::uint64_t memory_used = 0;
  std::uint64_t memory_total = 0;
  std::array<float, 3> load_average{};
  float disk_percent = 0;
  std::uint64_t disk_used = 0;
  std::uint64_t disk_total = 0;
  std::uint64_t uptime_seconds = 0;
  float swap_percent = 0;
  std::uint64_t swap_used = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t network_receive_bytes = 0;
  std::uint64_t network_transmit_bytes = 0;
  std::vector<ProcessUsage> processes;
  std::vector<MountUsage> mounts;
};

inline constexpr std::string_view kMetricsEndMarker = "\x1E" "COMPLETE\n";
inline constexpr std::size_t kMetricsListLimit = 12;

// The whole output as text; any invalid UTF-8, also after the end marker,
// gives "服务器监控数据格式错误".
AppResult<std::string> metrics_output_to_text(std::string_view bytes);

// Whether "\x1EUPTIME\n" occurs in the text.
bool contains_uptime_marker(std::string_view text);
// Begins with "\x1EHOST\n" and holds the UPTIME marker line.
bool metrics_text_complete(std::string_view text);

struct AssembledMetrics {
  // The "cpu " lines of every CPU section, in order.
  std::vector<std::string> processor_lines;
  // A CPU section holding only the newest of them, then every other line.
  std::string text;
};
AssembledMetrics assemble_metrics_text(std::string_view text);

// The content after the first marker line of `name` up to the next 0x1E
// (from the start when the marker is missing), not trimmed.
std::string_view find_metrics_section(std::string_view text, std::string_view name);

// The first "cpu " line of the text; "无法读取 CPU 数据" when there is none,
// a counter does not read, or their sum does not fit 64 bits.
AppResult<sessions::CpuSample> parse_cpu_sample(std::string_view text);

// Fails with the CPU section's failure or "无法读取磁盘数据" when df printed
// no line for the root file system; every other section missing or
// unreadable gives zeros, empty texts or empty lists.
AppResult<SystemMetrics> parse_system_metrics(std::string_view assembled, std::optional<sessions::CpuSample> previous);

// One line of each list; none for a line that is skipped.
std::optional<ProcessUsage> next_process_usage(std::string_view line);
std::optional<MountUsage> next_mount_usage(std::string_view line);

json::Json serialize_process_usages(const std::vector<ProcessUsage>& processes);
json::Json serialize_mount_usages(const std::vector<MountUsage>& mounts);
// The whole record, keys in the page's order.
json::Json system_metrics_to_json(const SystemMetrics& metrics);

}  // namespace velkanter::ops
