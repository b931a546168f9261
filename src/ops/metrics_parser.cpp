#include "ops/metrics_parser.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "platform/unicode.hpp"
#include "ops/remote_output.hpp"

namespace velkanter::ops {
namespace {

constexpr std::string_view kCpuPrefix = "cpu ";

bool is_processor_line(std::string_view line) { return line.size() >= kCpuPrefix.size() && line.starts_with(kCpuPrefix); }

AppError cpu_unreadable() { return AppError::ssh("无法读取 CPU 数据"); }

float percent_of(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0.0f;
  return static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
}

std::optional<float> cpu_percent_between(const sessions::CpuSample& previous, const sessions::CpuSample& current) {
  if (current.total < previous.total || current.idle < previous.idle) return std::nullopt;
  const std::uint64_t total = current.total - previous.total;
  const std::uint64_t idle = current.idle - previous.idle;
  if (total < idle) return std::nullopt;
  // 0 / 0 when no tick passed: not a number, written as null.
  return static_cast<float>(total - idle) / static_cast<float>(total) * 100.0f;
}

// "Key:" and value in kB, as bytes; later keys replace earlier ones.
std::map<std::string, std::uint64_t, std::less<>> meminfo_table(std::string_view section) {
  std::map<std::string, std::uint64_t, std::less<>> table;
  for (std::string_view line : split_lines(section)) {
    const auto fields = split_fields(line);
    if (fields.size() < 2) continue;
    const auto kib = read_u64(fields[1]);
    const auto bytes = kib ? kib_to_bytes(*kib) : std::nullopt;
    if (!bytes) continue;
    table[std::string(strip_trailing(fields[0], ':'))] = *bytes;
  }
  return table;
}

std::uint64_t entry_or_zero(const std::map<std::string, std::uint64_t, std::less<>>& table, std::string_view key) {
  const auto found = table.find(key);
  return found == table.end() ? 0 : found->second;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void read_memory(std::string_view section, SystemMetrics& metrics) {
  const auto table = meminfo_table(section);
  metrics.memory_total = entry_or_zero(table, "MemTotal");
  std::uint64_t available = 0;
  if (table.contains("MemAvailable")) {
    available = entry_or_zero(table, "MemAvailable");
  } else {
    available = entry_or_zero(table, "MemFree");
  }
  metrics.memory_used = available > metrics.memory_total ? 0 : metrics.memory_total - available;
  metrics.swap_total = entry_or_zero(table, "SwapTotal");
  const std::uint64_t swap_free = entry_or_zero(table, "SwapFree");
  metrics.swap_used = swap_free > metrics.swap_total ? 0 : metrics.swap_total - swap_free;
  metrics.memory_percent = percent_of(metrics.memory_used, metrics.memory_total);
  metrics.swap_percent = percent_of(metrics.swap_used, metrics.swap_total);
}

void read_load(std::string_view section, SystemMetrics& metrics) {
  const auto fields = split_fields(section);
  for (std::size_t i = 0; i < metrics.load_average.size(); ++i) {
    metrics.load_average[i] = i < fields.size() ? read_single(fields[i]).value_or(0.0f) : 0.0f;
  }
}

std::uint64_t kib_field_or_zero(const std::vector<std::string>& fields, std::size_t index) {
  if (index >= fields.size()) return 0;
  const auto kib = read_u64(fields[index]);
  return kib ? kib_to_bytes(*kib).value_or(0) : 0;
}

AppResult<void> read_disk(std::string_view section, SystemMetrics& metrics) {
  const auto lines = split_lines(section);
  if (lines.size() < 2) return fail(AppError::ssh("无法读取磁盘数据"));
  const auto fields = split_fields(lines[1]);
  metrics.disk_total = kib_field_or_zero(fields, 1);
  metrics.disk_used = kib_field_or_zero(fields, 2);
  metrics.disk_percent = fields.size() > 4 ? read_single(strip_trailing(fields[4], '%')).value_or(0.0f) : 0.0f;
  return {};
}

std::uint64_t whole_seconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  // 2^64 itself is the first value that no longer fits.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

void read_uptime(std::string_view section, SystemMetrics& metrics) {
  const auto fields = split_fields(section);
  const auto seconds = fields.empty() ? std::nullopt : read_double(fields[0]);
  metrics.uptime_seconds = seconds ? whole_seconds(*seconds) : 0;
}

void read_network(std::string_view section, SystemMetrics& metrics) {
  for (std::string_view line : split_lines(section)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (platform::trim_white_space(line.substr(0, colon)) == "lo") continue;
    const auto fields = split_fields(line.substr(colon + 1));
    const auto counter = [&](std::size_t index) {
      return index < fields.size() ? read_u64(fields[index]).value_or(0) : 0;
    };
    metrics.network_receive_bytes = saturating_add(metrics.network_receive_bytes, counter(0));
    metrics.network_transmit_bytes = saturating_add(metrics.network_transmit_bytes, counter(8));
  }
}

// Every line but the first (the header) through `next`, up to the limit.
template <class T>
std::vector<T> read_list(std::string_view section, std::optional<T> (*next)(std::string_view)) {
  std::vector<T> items;
  const auto lines = split_lines(section);
  for (std::size_t i = 1; i < lines.size() && items.size() < kMetricsListLimit; ++i) {
    if (auto item = next(lines[i])) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

AppResult<std::string> metrics_output_to_text(std::string_view bytes) {
  if (!platform::is_valid_utf8(bytes)) return fail(AppError::ssh("服务器监控数据格式错误"));
  return std::string(bytes);
}

bool contains_uptime_marker(std::string_view text) { return text.find("\x1E" "UPTIME\n") != std::string_view::npos; }

bool metrics_text_complete(std::string_view text) {
  return text.starts_with("\x1E" "HOST\n") && contains_uptime_marker(text);
}

AssembledMetrics assemble_metrics_text(std::string_view text) {
  AssembledMetrics assembled;
  std::string others;
  bool first_other = true;
  for (std::string_view line : split_lines(text)) {
    if (is_processor_line(line)) {
      assembled.processor_lines.emplace_back(line);
      continue;
    }
    if (!first_other) others += '\n';
    others += line;
    first_other = false;
  }
  assembled.text = "\x1E" "CPU\n";
  if (!assembled.processor_lines.empty()) assembled.text += assembled.processor_lines.back();
  assembled.text += '\n';
  assembled.text += others;
  return assembled;
}

std::string_view find_metrics_section(std::string_view text, std::string_view name) {
  std::string marker = "\x1E";
  marker += name;
  marker += '\n';
  const std::size_t found = text.find(marker);
  const std::size_t begin = found == std::string_view::npos ? 0 : found + marker.size();
  const std::size_t end = text.find('\x1E', begin);
  return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

AppResult<sessions::CpuSample> parse_cpu_sample(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    if (!is_processor_line(line)) continue;
    const auto fields = split_fields(line);
    sessions::CpuSample sample;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const auto value = read_u64(fields[i]);
      if (!value || *value > std::numeric_limits<std::uint64_t>::max() - sample.total) return fail(cpu_unreadable());
      sample.total += *value;
      // idle and iowait, the fourth and fifth counters.
      if (i == 4 || i == 5) sample.idle += *value;
    }
    return sample;
  }
  return fail(cpu_unreadable());
}

std::optional<ProcessUsage> next_process_usage(std::string_view line) {
  const auto fields = split_fields(line);
  if (fields.size() < 3) return std::nullopt;
  const auto cpu = read_single(fields[1]);
  const auto kib = read_u64(fields[2]);
  const auto bytes = kib ? kib_to_bytes(*kib) : std::nullopt;
  if (!cpu || !bytes) return std::nullopt;
  return ProcessUsage{fields[0], *cpu, *bytes};
}

std::optional<MountUsage> next_mount_usage(std::string_view line) {
  const auto fields = split_fields(line);
  if (fields.size() < 6) return std::nullopt;
  const auto total_kib = read_u64(fields[1]);
  const auto available_kib = read_u64(fields[3]);
  const auto percent = read_single(strip_trailing(fields[4], '%'));
  const auto total = total_kib ? kib_to_bytes(*total_kib) : std::nullopt;
  const auto available = available_kib ? kib_to_bytes(*available_kib) : std::nullopt;
  if (!total || !available || !percent) return std::nullopt;
  return MountUsage{join_fields(fields, 5), *available, *total, *percent};
}

AppResult<SystemMetrics> parse_system_metrics(std::string_view assembled, std::optional<sessions::CpuSample> previous) {
  SystemMetrics metrics;
  auto current = parse_cpu_sample(find_metrics_section(assembled, "CPU"));
  if (!current) return fail(std::move(current).error());
  if (previous) metrics.cpu_percent = cpu_percent_between(*previous, *current);
  read_memory(find_metrics_section(assembled, "MEMORY"), metrics);
  read_load(find_metrics_section(assembled, "LOAD"), metrics);
  if (auto disk = read_disk(find_metrics_section(assembled, "DISK"), metrics); !disk) {
    return fail(std::move(disk).error());
  }
  read_uptime(find_metrics_section(assembled, "UPTIME"), metrics);
  read_network(find_metrics_section(assembled, "NETWORK"), metrics);
  metrics.processes = read_list<ProcessUsage>(find_metrics_section(assembled, "PROCESSES"), &next_process_usage);
  metrics.mounts = read_list<MountUsage>(find_metrics_section(assembled, "MOUNTS"), &next_mount_usage);
  metrics.hostname = platform::trim_white_space(find_metrics_section(assembled, "HOST"));
  metrics.system = platform::trim_white_space(find_metrics_section(assembled, "SYSTEM"));
  return metrics;
}

json::Json serialize_process_usages(const std::vector<ProcessUsage>& processes) {
  json::Json out = json::Json::array();
  for (const ProcessUsage& process : processes) {
    json::Json item = json::Json::object();
    item["name"] = process.name;
    item["cpu_percent"] = single_to_json(process.cpu_percent);
    item["memory_bytes"] = process.memory_bytes;
    out.push_back(std::move(item));
  }
  return out;
}

json::Json serialize_mount_usages(const std::vector<MountUsage>& mounts) {
  json::Json out = json::Json::array();
  for (const MountUsage& mount : mounts) {
    json::Json item = json::Json::object();
    item["path"] = mount.path;
    item["available"] = mount.available;
    item["total"] = mount.total;
    item["percent"] = single_to_json(mount.percent);
    out.push_back(std::move(item));
  }
  return out;
}

json::Json system_metrics_to_json(const SystemMetrics& metrics) {
  json::Json out = json::Json::object();
  out["hostname"] = metrics.hostname;
  out["system"] = metrics.system;
  out["cpu_percent"] = metrics.cpu_percent ? single_to_json(*metrics.cpu_percent) : json::Json(nullptr);
  out["memory_percent"] = single_to_json(metrics.memory_percent);
  out["memory_used"] = metrics.memory_used;
  out["memory_total"] = metrics.memory_total;
  json::Json load = json::Json::array();
  for (float value : metrics.load_average) load.push_back(single_to_json(value));
  out["load_average"] = std::move(load);
  out["disk_percent"] = single_to_json(metrics.disk_percent);
  out["disk_used"] = metrics.disk_used;
  out["disk_total"] = metrics.disk_total;
  out["uptime_seconds"] = metrics.uptime_seconds;
  out["swap_percent"] = single_to_json(metrics.swap_percent);
  out["swap_used"] = metrics.swap_used;
  out["swap_total"] = metrics.swap_total;
  out["network_receive_bytes"] = metrics.network_receive_bytes;
  out["network_transmit_bytes"] = metrics.network_transmit_bytes;
  out["processes"] = serialize_process_usages(metrics.processes);
  out["mounts"] = serialize_mount_usages(metrics.mounts);
  return out;
}

}  // namespace velkanter::ops
