#include "local_pty/local_terminal_commands.hpp"

#include <unistd.h>

#include <thread>

#include "local_pty/local_terminal.hpp"
#include "local_pty/pty_terminal.hpp"
#include "platform/random.hpp"

namespace velkanter::local_pty {
namespace {

bool effective_root() { return ::geteuid() == 0; }

// A started terminal whose reader has not run yet: it starts only after
// "connected" is out, so that nothing, its own "closed" included, can reach
// the page ahead of it.
struct StartedTerminal {
  std::shared_ptr<LocalTerminal> terminal;
  std::function<void()> start_reader;
};

AppResult<StartedTerminal> start_on_pty(const std::string& session_id,
                                        const std::shared_ptr<TerminalOutputSink>& sink,
                                        LocalShell shell) {
  auto started = start_pseudo_console(shell);
  if (!started) return fail(std::move(started).error());
  auto output = std::make_shared<platform::PtyOutput>(std::move(started->output));
  return StartedTerminal{
      LocalTerminal::on_pty(session_id, sink, std::move(started->process)),
      [output, sink] { std::thread(read_pty_output, std::move(*output), sink).detach(); }};
}

AppResult<StartedTerminal> start_on_bridge(const std::string& session_id,
                                           const std::shared_ptr<TerminalOutputSink>& sink,
                                           LocalShell shell, const ElevatedStartOptions& options) {
  auto sockets = start_elevated_terminal(shell, options);
  if (!sockets) return fail(std::move(sockets).error());
  auto from_child = std::make_shared<platform::UniqueFd>(std::move(sockets->from_child));
  return StartedTerminal{
      LocalTerminal::on_bridge(session_id, sink, std::move(sockets->to_child)),
      [from_child, sink] { std::thread(read_bridge_output, std::move(*from_child), sink).detach(); }};
}

}  // namespace

std::string new_local_session_id() { return "local-" + platform::new_uuid_v4(); }

AppResult<std::string> open_local_terminal(LocalTerminalRegistry registry, LocalShell shell,
                                           bool elevated, const TerminalSinkFactory& sinks,
                                           const LocalTerminalOptions& options) {
  const bool already_elevated =
      options.already_elevated ? options.already_elevated() : effective_root();
  const bool via_bridge = elevated && !already_elevated;

  std::string session_id = new_local_session_id();
  std::shared_ptr<TerminalOutputSink> sink = sinks(session_id);
  auto started = via_bridge ? start_on_bridge(session_id, sink, shell, options.elevated)
                            : start_on_pty(session_id, sink, shell);
  if (!started) return fail(std::move(started).error());
  register_local_terminal(registry, session_id, std::move(started->terminal));
  sink->publish_status(TerminalStatus::Connected, std::nullopt);
  started->start_reader();
  return session_id;
}

AppError start_task_failure(std::string_view description) {
  return AppError::io("启动本地终端任务失败：" + std::string(description));
}

AppResult<void> local_terminal_input(const LocalTerminalRegistry& registry, std::string_view id,
                                     std::string_view data) {
  auto terminal = get_local_terminal(registry, id);
  if (!terminal) return fail(std::move(terminal).error());
  return write_local_input(**terminal, data);
}

AppResult<void> local_terminal_resize(const LocalTerminalRegistry& registry, std::string_view id,
                                      std::uint32_t columns, std::uint32_t rows) {
  if (columns == 0 || rows == 0) return {};
  auto terminal = get_local_terminal(registry, id);
  if (!terminal) return fail(std::move(terminal).error());
  return resize_local_terminal(**terminal, columns, rows);
}

AppResult<void> local_terminal_disconnect(LocalTerminalRegistry& registry, std::string_view id) {
  std::shared_ptr<LocalTerminal> terminal = remove_local_terminal(registry, id);
  if (!terminal) return fail(AppError::session_not_found());
  close_local_terminal(*terminal);
  terminal->sink().publish_status(TerminalStatus::Closed, std::nullopt);
  return {};
}

AppResult<std::string> local_terminal_status(const LocalTerminalRegistry& registry,
                                             std::string_view id) {
  if (!is_local_terminal(registry, id)) return fail(AppError::session_not_found());
  return std::string("connected");
}

}  // namespace velkanter::local_pty
