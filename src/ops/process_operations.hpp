#pragma once
// The process panel's commands: the server's busiest processes, and a
// signal to one of them, through the session's command runner.

#include "core/asio.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

struct ProcessDetail {
  std::uint32_t pid = 0;
  std::string user;
  // NaN or an infinity as ps printed it; written as null.
  float cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
  std::string stat;
  std::string command;
};

inline constexpr std::string_view kProcessListCommand =
    "ps -eo pid=,user=,pcpu=,rss=,stat=,args= --sort=-pcpu | head -n 120";

// One process a line: pid, user, pcpu, rss (KiB), stat, args. Lines with
// fewer than six fields or an unreadable pid are left out.
std::vector<ProcessDetail> parse_process_list(std::string_view text);
json::Json process_details_to_json(const std::vector<ProcessDetail>& processes);

// "kill -15 <pid>", or "-9" when forced.
std::string kill_command(std::uint32_t pid, bool force);

asio::awaitable<AppResult<json::Json>> list_processes_detailed(const sessions::SessionRegistry& sessions,
                                                               std::string session_id);
// A pid of 0 or 1 is refused with "禁止结束 PID <= 1 的关键系统进程", one above
// 2147483647 (which some kill builds read as -1, every process of the
// user) with "进程 PID 无效", both before the session is looked up.
asio::awaitable<AppResult<void>> kill_process(const sessions::SessionRegistry& sessions, std::string session_id,
                                              std::uint32_t pid, bool force);

}  // namespace velkanter::ops
