#pragma once
// The docker panel's commands: every container with one statistics reading,
// one container's control, and its logs. Container references go into the
// command lines unquoted, so only references that pass
// validate_container_ref ever reach the server.

#include "core/asio.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {

// docker's own texts; the two figures are "—" when no statistics line
// matched the container.
struct DockerContainer {
  std::string id;
  std::string name;
  std::string image;
  std::string status;
  std::string state;
  std::string cpu_percent;
  std::string memory_usage;
  std::string ports;
};

inline constexpr std::string_view kContainerListCommand =
    "docker ps -a --format '{{.ID}}\\t{{.Names}}\\t{{.Image}}\\t{{.Status}}\\t{{.State}}\\t{{.Ports}}' 2>/dev/null";
inline constexpr std::string_view kContainerStatsCommand =
    "docker stats --no-stream --format '{{.ID}}\\t{{.CPUPerc}}\\t{{.MemUsage}}' 2>/dev/null";
inline constexpr std::string_view kNoFigure = "—";

// Not empty; ASCII letters, digits, ".", "_" and "-" only; no leading "-".
// Else Validation "容器 ID 或名称格式无效".
AppResult<void> validate_container_ref(std::string_view reference);

// Tab-separated lines: the listing's id, name, image, status, state and
// ports, joined by id with the statistics' CPU and memory texts.
std::vector<DockerContainer> parse_container_list(std::string_view listing, std::string_view statistics);
json::Json docker_containers_to_json(const std::vector<DockerContainer>& containers);

std::string docker_logs_command(std::string_view reference, std::uint16_t tail);

// One request without containers, two with them; a failed statistics run
// leaves "—" in every figure.
asio::awaitable<AppResult<json::Json>> list_docker_containers(const sessions::SessionRegistry& sessions,
                                                              std::string session_id);
// `action` exactly "start", "stop" or "restart", else Validation
// "不支持的容器操作" (after the reference's own check).
asio::awaitable<AppResult<void>> control_docker_container(const sessions::SessionRegistry& sessions, std::string session_id,
                                                          std::string container_id, std::string action);
// docker's output as it is, its complaints included.
asio::awaitable<AppResult<std::string>> read_docker_logs(const sessions::SessionRegistry& sessions, std::string session_id,
                                                         std::string container_id, std::uint16_t tail);

}  // namespace velkanter::ops
