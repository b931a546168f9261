#pragma once
// The command that reads a server's resource figures: the collection script
// runs on the session's secondary connection and its output becomes a
// SystemMetrics record.

#include "core/asio.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "ops/metrics_parser.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

// Sections of /proc, df and ps output, each behind a printf'd marker line;
// two /proc/stat copies 0.6 s apart give the processor figure.
inline constexpr std::string_view kMetricsScript =
    "printf '\\036HOST\\n'; hostname; printf '\\036SYSTEM\\n'; uname -srm; printf '\\036CPU\\n'; cat /proc/stat; "
    "sleep 0.6; printf '\\036CPU\\n'; cat /proc/stat; printf '\\036MEMORY\\n'; cat /proc/meminfo; "
    "printf '\\036LOAD\\n'; cat /proc/loadavg; printf '\\036DISK\\n'; df -P -k /; printf '\\036MOUNTS\\n'; "
    "df -P -k -x tmpfs -x devtmpfs -x overlay; printf '\\036UPTIME\\n'; cat /proc/uptime; "
    "printf '\\036NETWORK\\n'; cat /proc/net/dev; printf '\\036PROCESSES\\n'; ps -eo comm,pcpu,rss --sort=-pcpu; "
    "printf '\\036COMPLETE\\n'";

inline constexpr std::chrono::seconds kMetricsReadLimit{10};
inline constexpr std::size_t kMetricsStdoutCap = 128 * 1024;
inline constexpr std::size_t kMetricsStderrCap = 4096;

// The figures of the session's server. Any failure after the slot was
// taken empties it, so that the next request of either user connects anew;
// the channel of every request is closed and freed at its end.
asio::awaitable<AppResult<SystemMetrics>> system_metrics(const sessions::SessionRegistry& sessions, std::string session_id);

// What the script's collected output gives, against the session's stored
// sample when the output holds fewer than two processor lines; also the
// newest sample to store. Exposed for the parser's tests and fuzzing.
struct MetricsReading {
  SystemMetrics metrics;
  sessions::CpuSample newest;
};
AppResult<MetricsReading> read_metrics_output(std::string_view output, std::optional<int> exit_status,
                                              std::string_view standard_error,
                                              std::optional<sessions::CpuSample> stored_sample);

}  // namespace velkanter::ops
