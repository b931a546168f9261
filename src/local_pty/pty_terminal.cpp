#include "local_pty/pty_terminal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace velkanter::local_pty {
namespace {

std::string start_directory() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return {};
}

std::vector<std::string> shell_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "TERM=", 5) != 0) entries.emplace_back(*entry);
  }
  entries.emplace_back("TERM=xterm-256color");
  return entries;
}

std::string launch_failure_text(const std::error_code& error) {
  return "启动本地终端失败：" + os_error_text(error);
}

std::string open_failure_text(const std::error_code& error) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%x", static_cast<unsigned>(error.value()));
  return std::string("创建 ConPTY 失败: ") + code;
}

}  // namespace

TerminalSize clamp_terminal_size(std::uint32_t columns, std::uint32_t rows) {
  auto column_count = static_cast<std::int16_t>(static_cast<std::uint16_t>(columns & 0xFFFF));
  auto row_count = static_cast<std::int16_t>(static_cast<std::uint16_t>(rows & 0xFFFF));
  if (column_count < 21) column_count = 20;
  if (row_count < 6) row_count = 5;
  return {static_cast<std::uint16_t>(column_count), static_cast<std::uint16_t>(row_count)};
}

AppResult<StartedPty> start_pseudo_console(LocalShell shell) {
  const ShellCommand command = shell_command(shell);
  const auto program = platform::find_program(command.program);
  if (!program) return fail(AppError::io(launch_failure_text({ENOENT, std::generic_category()})));

  platform::PtyLaunch launch;
  launch.program = *program;
  launch.arguments.push_back(command.program);
  launch.arguments.insert(launch.arguments.end(), command.arguments.begin(), command.arguments.end());
  launch.environment = shell_environment();
  launch.directory = start_directory();
  launch.columns = kStartColumns;
  launch.rows = kStartRows;

  auto spawned = platform::PtyProcess::spawn(launch);
  if (!spawned) {
    const platform::PtyFailure& failure = spawned.error();
    if (failure.step == platform::PtyFailure::Step::OpenPty) {
      return fail(AppError::io(open_failure_text(failure.error)));
    }
    return fail(AppError::io(launch_failure_text(failure.error)));
  }
  return StartedPty{std::move(spawned->first), std::move(spawned->second)};
}

AppResult<void> PtyHandles::write_input(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return fail(AppError::session_not_found());
  const auto written =
      process_.write({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  if (!written) return fail(AppError::io("写入本地终端失败"));
  return {};
}

AppResult<void> PtyHandles::resize(TerminalSize size) {
  std::lock_guard lock(mutex_);
  if (closed_) return {};
  const auto resized = process_.resize(size.columns, size.rows);
  if (!resized) {
    return fail(AppError::io("调整本地终端尺寸失败: " + std::to_string(resized.error().value())));
  }
  return {};
}

void PtyHandles::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  process_.terminate();
}

void read_pty_output(platform::PtyOutput output, std::shared_ptr<TerminalOutputSink> sink) {
  // Large reads: in a flood each read is one event, and their count is
  // what costs.
  std::vector<std::byte> buffer(kPtyReadChunk);
  for (;;) {
    const auto got = output.read(buffer);
    if (!got || *got == 0) break;
    sink->publish_output({reinterpret_cast<const char*>(buffer.data()), *got});
  }
  output = {};
  sink->publish_status(TerminalStatus::Closed, std::string(kLocalTerminalExitedText));
}

}  // namespace velkanter::local_pty
