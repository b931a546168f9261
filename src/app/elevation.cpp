#include "app/elevation.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "app/app_state.hpp"
#include "app/inline_commands.hpp"
#include "app/instance_guard_slot.hpp"

namespace velkanter::app {
namespace {

constexpr std::string_view kNoDesktopShell = "未找到桌面 Shell 窗口，无法降权切换";
constexpr std::string_view kNoDesktopPid = "无法获取桌面 Shell 进程 PID";
constexpr std::string_view kNoDesktopToken = "无法读取桌面 Shell 用户令牌";
constexpr std::string_view kDesktopIsAdmin =
    "当前桌面环境本身运行于管理员会话（可能已关闭 UAC 或使用内置管理员账户），无法降权为标准用户";
constexpr std::string_view kConsentRefused = "已取消管理员授权，或权限请求被拒绝";

std::optional<std::string> desktop_user_id(const EnvironmentLookup& environment) {
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    if (auto value = environment(name)) return value;
  }
  return std::nullopt;
}

std::optional<uid_t> parse_uid(const std::string& text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (value > static_cast<unsigned long>(static_cast<uid_t>(-1)) - 1) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<std::filesystem::path> current_directory() {
  std::error_code code;
  auto directory = std::filesystem::current_path(code);
  if (code) return std::nullopt;
  return directory;
}

AppResult<std::filesystem::path> executable_path(const RelaunchSystem& system) {
  std::filesystem::path path;
  if (const std::error_code code = system.executable(path)) {
    return fail(AppError::io("无法获取当前程序路径：" + os_error_text(code)));
  }
  return path;
}

AppResult<void> launch_administrator_copy(const RelaunchSystem& system) {
  auto program = executable_path(system);
  if (!program) return fail(program.error());
  const platform::ElevatedLaunchOutcome outcome =
      system.launch_elevated(*program, current_directory());
  switch (outcome.kind) {
    case platform::ElevatedLaunchOutcome::Kind::Started: return {};
    case platform::ElevatedLaunchOutcome::Kind::Refused:
      return fail(AppError::validation(std::string(kConsentRefused)));
    case platform::ElevatedLaunchOutcome::Kind::Failed: break;
  }
  return fail(AppError::io("以管理员权限启动失败（ShellExecute 错误码 " +
                           std::to_string(outcome.launcher_code) + " / 系统错误 " +
                           std::to_string(outcome.system_error) + "）"));
}

AppResult<void> launch_standard_copy(const RelaunchSystem& system) {
  auto account = find_desktop_user(system.environment);
  if (!account) return fail(account.error());
  auto program = executable_path(system);
  if (!program) return fail(program.error());
  if (const std::error_code code = system.launch_as_user(*account, *program, current_directory())) {
    return fail(AppError::io("以标准权限重启失败：" + os_error_text(code)));
  }
  return {};
}

AppResult<void> relaunch(const RelaunchSystem& system, AppHandle& handle, AppState& state,
                         AppResult<void> (*launch)(const RelaunchSystem&)) {
  release_instance_guard(state);
  AppResult<void> launched = launch(system);
  if (!launched) {
    take_back_instance_guard(state);
    return launched;
  }
  system.schedule_exit(handle);
  return {};
}

}  // namespace

json::Json elevation_status_to_json(const ElevationStatus& status) {
  json::Json out = json::Json::object();
  out["is_elevated"] = status.is_elevated;
  out["uac_split_token"] = status.uac_split_token;
  out["can_deelevate"] = status.can_deelevate;
  return out;
}

ElevationStatus elevation_status_for(bool elevated, const EnvironmentLookup& environment) {
  ElevationStatus status;
  status.is_elevated = elevated;
  status.uac_split_token = !elevated || desktop_user_id(environment).has_value();
  status.can_deelevate =
      elevated && status.uac_split_token && find_desktop_user(environment).has_value();
  return status;
}

AppResult<platform::UserAccount> find_desktop_user(const EnvironmentLookup& environment) {
  const auto id_text = desktop_user_id(environment);
  if (!id_text) return fail(AppError::validation(std::string(kNoDesktopShell)));
  const auto uid = parse_uid(*id_text);
  if (!uid) return fail(AppError::io(std::string(kNoDesktopPid)));
  auto account = platform::find_account(*uid);
  if (!account) return fail(AppError::io(std::string(kNoDesktopToken)));
  if (account->uid == 0) return fail(AppError::validation(std::string(kDesktopIsAdmin)));
  return *account;
}

RelaunchSystem real_relaunch_system() {
  RelaunchSystem system;
  system.is_elevated = [] { return commands::is_elevated(); };
  system.environment = process_environment();
  system.executable = [](std::filesystem::path& out) { return platform::current_executable(out); };
  system.launch_elevated = [](const std::filesystem::path& program,
                              const std::optional<std::filesystem::path>& directory) {
    return platform::launch_elevated(program, directory);
  };
  system.launch_as_user = [](const platform::UserAccount& account,
                             const std::filesystem::path& program,
                             const std::optional<std::filesystem::path>& directory) {
    return platform::launch_as_user(account, program, {}, directory);
  };
  system.schedule_exit = [](AppHandle& handle) { schedule_app_exit(handle); };
  return system;
}

AppResult<void> relaunch_as_admin_with(const RelaunchSystem& system, AppHandle& handle,
                                       AppState& state) {
  if (system.is_elevated()) return {};
  return relaunch(system, handle, state, &launch_administrator_copy);
}

AppResult<void> relaunch_as_standard_with(const RelaunchSystem& system, AppHandle& handle,
                                          AppState& state) {
  if (!system.is_elevated()) return {};
  return relaunch(system, handle, state, &launch_standard_copy);
}

void schedule_app_exit(AppHandle& handle) {
  try {
    std::thread([&handle] {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      handle.request_exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the exit comes at once: the new copy already runs.
    handle.request_exit(0);
  }
}

namespace commands {

json::Json elevation_status() {
  return elevation_status_to_json(elevation_status_for(is_elevated(), process_environment()));
}

asio::awaitable<AppResult<void>> relaunch_as_admin(AppHandle& handle, AppState& state) {
  co_return relaunch_as_admin_with(real_relaunch_system(), handle, state);
}

asio::awaitable<AppResult<void>> relaunch_as_standard(AppHandle& handle, AppState& state) {
  co_return relaunch_as_standard_with(real_relaunch_system(), handle, state);
}

}  // namespace commands
}  // namespace velkanter::app
