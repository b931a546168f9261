#include "local_pty/local_terminal.hpp"

#include "local_pty/bridge_frame.hpp"

namespace velkanter::local_pty {

std::shared_ptr<LocalTerminal> LocalTerminal::on_pty(std::string session_id,
                                                     std::shared_ptr<TerminalOutputSink> sink,
                                                     platform::PtyProcess process) {
  return std::shared_ptr<LocalTerminal>(new LocalTerminal(
      std::move(session_id), std::move(sink), std::in_place_type<PtyForm>, std::move(process)));
}

std::shared_ptr<LocalTerminal> LocalTerminal::on_bridge(std::string session_id,
                                                        std::shared_ptr<TerminalOutputSink> sink,
                                                        platform::UniqueFd to_child) {
  return std::shared_ptr<LocalTerminal>(new LocalTerminal(
      std::move(session_id), std::move(sink), std::in_place_type<BridgeForm>, std::move(to_child)));
}

LocalTerminal::~LocalTerminal() { close(); }

AppResult<void> LocalTerminal::write_input(std::string_view bytes) {
  if (auto* pty = std::get_if<PtyForm>(&form_)) return pty->handles.write_input(bytes);
  return write_bridge(std::get<BridgeForm>(form_), bytes);
}

AppResult<void> LocalTerminal::resize(TerminalSize size) {
  if (auto* pty = std::get_if<PtyForm>(&form_)) return pty->handles.resize(size);
  resize_bridge(std::get<BridgeForm>(form_), size);
  return {};
}

void LocalTerminal::close() {
  // The reader may be held back by a page that stopped taking output; it
  // must run on to the end of the output that closing brings.
  sink_->stop_holding_back();
  if (auto* pty = std::get_if<PtyForm>(&form_)) {
    pty->handles.close();
    return;
  }
  close_bridge(std::get<BridgeForm>(form_));
}

AppResult<void> LocalTerminal::write_bridge(BridgeForm& bridge, std::string_view bytes) {
  if (bridge.closed.load()) return fail(AppError::session_not_found());
  std::lock_guard lock(bridge.mutex);
  if (!bridge.to_child) return fail(AppError::session_not_found());
  if (!bridge::write_input(bridge.to_child->get(), bytes)) {
    return fail(AppError::io("写入管理员终端失败"));
  }
  return {};
}

void LocalTerminal::resize_bridge(BridgeForm& bridge, TerminalSize size) {
  if (bridge.closed.load()) return;
  std::lock_guard lock(bridge.mutex);
  if (!bridge.to_child) return;
  (void)bridge::write_frame(bridge.to_child->get(), bridge::kResizeFrame,
                            bridge::resize_payload(size.columns, size.rows));
}

void LocalTerminal::close_bridge(BridgeForm& bridge) {
  if (bridge.closed.exchange(true)) return;
  std::lock_guard lock(bridge.mutex);
  if (!bridge.to_child) return;
  (void)bridge::write_frame(bridge.to_child->get(), bridge::kCloseFrame, {});
  bridge.to_child.reset();
}

AppResult<void> write_local_input(LocalTerminal& terminal, std::string_view bytes) {
  return terminal.write_input(bytes);
}

AppResult<void> resize_local_terminal(LocalTerminal& terminal, std::uint32_t columns,
                                      std::uint32_t rows) {
  return terminal.resize(clamp_terminal_size(columns, rows));
}

void close_local_terminal(LocalTerminal& terminal) { terminal.close(); }

}  // namespace velkanter::local_pty
