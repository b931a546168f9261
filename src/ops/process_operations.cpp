#include "ops/process_operations.hpp"

#include <limits>

#include "ops/ops_runner.hpp"
#include "ops/remote_output.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

std::vector<ProcessDetail> parse_process_list(std::string_view text) {
  std::vector<ProcessDetail> processes;
  for (std::string_view line : split_lines(text)) {
    const auto fields = split_fields(line);
    if (fields.size() < 6) continue;
    const auto pid = read_u32(fields[0]);
    if (!pid) continue;
    ProcessDetail process;
    process.pid = *pid;
    process.user = fields[1];
    process.cpu_percent = read_single(fields[2]).value_or(0.0f);
    const auto kib = read_u64(fields[3]);
    process.memory_bytes = kib ? kib_to_bytes(*kib).value_or(0) : 0;
    process.stat = fields[4];
    process.command = join_fields(fields, 5);
    processes.push_back(std::move(process));
  }
  return processes;
}

json::Json process_details_to_json(const std::vector<ProcessDetail>& processes) {
  json::Json out = json::Json::array();
  for (const ProcessDetail& process : processes) {
    json::Json item = json::Json::object();
    item["pid"] = process.pid;
    item["user"] = process.user;
    item["cpu_percent"] = single_to_json(process.cpu_percent);
    item["memory_bytes"] = process.memory_bytes;
    item["stat"] = process.stat;
    item["command"] = process.command;
    out.push_back(std::move(item));
  }
  return out;
}

std::string kill_command(std::uint32_t pid, bool force) {
  return std::string("kill ") + (force ? "-9" : "-15") + " " + std::to_string(pid);
}

asio::awaitable<AppResult<json::Json>> list_processes_detailed(const sessions::SessionRegistry& sessions,
                                                               std::string session_id) {
  std::string command(kProcessListCommand);
  auto listing = co_await run_ops_command(sessions, std::move(session_id), std::move(command));
  if (!listing) co_return fail(std::move(listing).error());
  co_return process_details_to_json(parse_process_list(*listing));
}

asio::awaitable<AppResult<void>> kill_process(const sessions::SessionRegistry& sessions, std::string session_id,
                                              std::uint32_t pid, bool force) {
  if (pid < 2) co_return fail(AppError::validation("禁止结束 PID <= 1 的关键系统进程"));
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    co_return fail(AppError::validation("进程 PID 无效"));
  }
  std::string command = kill_command(pid, force);
  auto sent = co_await run_ops_command(sessions, std::move(session_id), std::move(command));
  if (!sent) co_return fail(std::move(sent).error());
  co_return AppResult<void>{};
}

}  // namespace velkanter::ops
