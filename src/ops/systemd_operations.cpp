#include "ops/systemd_operations.hpp"

#include "ops/command_text.hpp"
#include "ops/ops_runner.hpp"
#include "ops/remote_output.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

AppResult<void> validate_unit_name(std::string_view unit) {
  if (!is_plain_name(unit, "-._:@")) return fail(AppError::validation("服务名称格式无效"));
  return {};
}

std::vector<SystemdService> parse_service_list(std::string_view text) {
  std::vector<SystemdService> services;
  for (std::string_view line : split_lines(text)) {
    const auto fields = split_fields(line);
    if (fields.size() < 4) continue;
    services.push_back({fields[0], fields[1], fields[2], fields[3], join_fields(fields, 4)});
  }
  return services;
}

json::Json systemd_services_to_json(const std::vector<SystemdService>& services) {
  json::Json out = json::Json::array();
  for (const SystemdService& service : services) {
    json::Json item = json::Json::object();
    item["unit"] = service.unit;
    item["load"] = service.load;
    item["active"] = service.active;
    item["sub"] = service.sub;
    item["description"] = service.description;
    out.push_back(std::move(item));
  }
  return out;
}

std::string journal_command(std::string_view unit, std::uint16_t lines) {
  return "journalctl -u " + std::string(unit) + " -n " + std::to_string(clamp_log_lines(lines)) +
         " --no-pager 2>&1";
}

asio::awaitable<AppResult<json::Json>> list_systemd_services(const sessions::SessionRegistry& sessions,
                                                             std::string session_id) {
  std::string command(kServiceListCommand);
  auto listing = co_await run_ops_command(sessions, std::move(session_id), std::move(command));
  if (!listing) co_return fail(std::move(listing).error());
  co_return systemd_services_to_json(parse_service_list(*listing));
}

asio::awaitable<AppResult<void>> control_systemd_service(const sessions::SessionRegistry& sessions, std::string session_id,
                                                         std::string unit, std::string action) {
  if (auto valid = validate_unit_name(unit); !valid) co_return fail(std::move(valid).error());
  if (!is_one_of(action, {"start", "stop", "restart", "reload"})) {
    co_return fail(AppError::validation("不支持的服务操作"));
  }
  std::string command = "systemctl " + action + " " + unit;
  auto done = co_await run_ops_command(sessions, std::move(session_id), std::move(command));
  if (!done) co_return fail(std::move(done).error());
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<std::string>> read_systemd_logs(const sessions::SessionRegistry& sessions, std::string session_id,
                                                          std::string unit, std::uint16_t lines) {
  if (auto valid = validate_unit_name(unit); !valid) co_return fail(std::move(valid).error());
  std::string command = journal_command(unit, lines);
  co_return co_await run_ops_command(sessions, std::move(session_id), std::move(command));
}

}  // namespace velkanter::ops
