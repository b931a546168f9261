#pragma once
// The systemd panel's commands: the service units, one unit's control, and
// its journal. Unit names go into the command lines unquoted, so only names
// that pass validate_unit_name ever reach the server.

#include "core/asio.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

struct SystemdService {
  std::string unit;
  std::string load;
  std::string active;
  std::string sub;
  std::string description;
};

inline constexpr std::string_view kServiceListCommand =
    "systemctl list-units --type=service --all --no-pager --plain --no-legend 2>/dev/null | head -n 180";

// Not empty; ASCII letters, digits, "-", ".", "_", ":" and "@" only; no
// leading "-". Else Validation "服务名称格式无效".
AppResult<void> validate_unit_name(std::string_view unit);

// unit, load, active, sub, then the description's words; lines with fewer
// than four fields are left out.
std::vector<SystemdService> parse_service_list(std::string_view text);
json::Json systemd_services_to_json(const std::vector<SystemdService>& services);

std::string journal_command(std::string_view unit, std::uint16_t lines);

asio::awaitable<AppResult<json::Json>> list_systemd_services(const sessions::SessionRegistry& sessions,
                                                             std::string session_id);
// `action` exactly "start", "stop", "restart" or "reload", else Validation
// "不支持的服务操作" (after the unit's own check).
asio::awaitable<AppResult<void>> control_systemd_service(const sessions::SessionRegistry& sessions, std::string session_id,
                                                         std::string unit, std::string action);
// journalctl's output as it is, its complaints included.
asio::awaitable<AppResult<std::string>> read_systemd_logs(const sessions::SessionRegistry& sessions, std::string session_id,
                                                          std::string unit, std::uint16_t lines);

}  // namespace velkanter::ops
