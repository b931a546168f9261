#include "ops/docker_operations.hpp"

#include <unordered_map>
#include <utility>

#include "ops/command_text.hpp"
#include "platform/unicode.hpp"
#include "ops/ops_runner.hpp"
#include "ops/remote_output.hpp"
#include "sessions/session_registry.hpp"

namespace velkanter::ops {
namespace {

using platform::trim_white_space;

std::vector<std::string_view> tab_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', begin);
    fields.push_back(line.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin));
    if (tab == std::string_view::npos) return fields;
    begin = tab + 1;
  }
}

using Figures = std::pair<std::string, std::string>;

std::unordered_map<std::string, Figures> statistics_by_id(std::string_view statistics) {
  std::unordered_map<std::string, Figures> figures;
  for (std::string_view line : split_lines(statistics)) {
    const auto fields = tab_fields(line);
    if (fields.size() < 3) continue;
    figures[trim_white_space(fields[0])] = {trim_white_space(fields[1]), trim_white_space(fields[2])};
  }
  return figures;
}

}  // namespace

AppResult<void> validate_container_ref(std::string_view reference) {
  if (!is_plain_name(reference, "._-")) return fail(AppError::validation("容器 ID 或名称格式无效"));
  return {};
}

std::vector<DockerContainer> parse_container_list(std::string_view listing, std::string_view statistics) {
  const auto figures = statistics_by_id(statistics);
  std::vector<DockerContainer> containers;
  for (std::string_view line : split_lines(listing)) {
    const auto fields = tab_fields(line);
    if (fields.size() < 5) continue;
    DockerContainer container;
    container.id = trim_white_space(fields[0]);
    container.name = trim_white_space(fields[1]);
    container.image = trim_white_space(fields[2]);
    container.status = trim_white_space(fields[3]);
    container.state = trim_white_space(fields[4]);
    if (fields.size() > 5) container.ports = trim_white_space(fields[5]);
    const auto found = figures.find(container.id);
    container.cpu_percent = found == figures.end() ? std::string(kNoFigure) : found->second.first;
    container.memory_usage = found == figures.end() ? std::string(kNoFigure) : found->second.second;
    containers.push_back(std::move(container));
  }
  return containers;
}

json::Json docker_containers_to_json(const std::vector<DockerContainer>& containers) {
  json::Json out = json::Json::array();
  for (const DockerContainer& container : containers) {
    json::Json item = json::Json::object();
    item["id"] = container.id;
    item["name"] = container.name;
    item["image"] = container.image;
    item["status"] = container.status;
    item["state"] = container.state;
    item["cpu_percent"] = container.cpu_percent;
    item["memory_usage"] = container.memory_usage;
    item["ports"] = container.ports;
    out.push_back(std::move(item));
  }
  return out;
}

std::string docker_logs_command(std::string_view reference, std::uint16_t tail) {
  return "docker logs --tail " + std::to_string(clamp_log_lines(tail)) + " " + std::string(reference) + " 2>&1";
}

asio::awaitable<AppResult<json::Json>> list_docker_containers(const sessions::SessionRegistry& sessions,
                                                              std::string session_id) {
  std::string list_command(kContainerListCommand);
  auto listing = co_await run_ops_command(sessions, session_id, std::move(list_command));
  if (!listing) co_return fail(std::move(listing).error());
  if (trim_white_space(*listing).empty()) co_return json::Json::array();
  std::string stats_command(kContainerStatsCommand);
  auto statistics = co_await run_ops_command(sessions, std::move(session_id), std::move(stats_command));
  const std::string figures = statistics ? std::move(*statistics) : std::string();
  co_return docker_containers_to_json(parse_container_list(*listing, figures));
}

asio::awaitable<AppResult<void>> control_docker_container(const sessions::SessionRegistry& sessions, std::string session_id,
                                                          std::string container_id, std::string action) {
  if (auto valid = validate_container_ref(container_id); !valid) co_return fail(std::move(valid).error());
  if (!is_one_of(action, {"start", "stop", "restart"})) co_return fail(AppError::validation("不支持的容器操作"));
  std::string command = "docker " + action + " " + container_id;
  auto done = co_await run_ops_command(sessions, std::move(session_id), std::move(command));
  if (!done) co_return fail(std::move(done).error());
  co_return AppResult<void>{};
}

asio::awaitable<AppResult<std::string>> read_docker_logs(const sessions::SessionRegistry& sessions, std::string session_id,
                                                         std::string container_id, std::uint16_t tail) {
  if (auto valid = validate_container_ref(container_id); !valid) co_return fail(std::move(valid).error());
  std::string command = docker_logs_command(container_id, tail);
  co_return co_await run_ops_command(sessions, std::move(session_id), std::move(command));
}

}  // namespace velkanter::ops
