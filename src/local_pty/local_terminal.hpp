#pragma once
// One open local terminal: a shell on a pseudo-terminal of this process, or
// an elevated shell that the bridge child serves over its sockets. Shared
// between the registry and the commands working on it; the release of the
// last reference closes it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_error.hpp"
#include "local_pty/pty_terminal.hpp"
#include "core/terminal_output_sink.hpp"
#include "platform/unix_pipe.hpp"
#include "core/async_slot.hpp"

namespace velkanter::local_pty {

class LocalTerminal {
 public:
  static std::shared_ptr<LocalTerminal> on_pty(std::string session_id,
                                               std::shared_ptr<TerminalOutputSink> sink,
                                               platform::PtyProcess process);
  // `to_child` is the connected "-in" socket.
  static std::shared_ptr<LocalTerminal> on_bridge(std::string session_id,
                                                  std::shared_ptr<TerminalOutputSink> sink,
                                                  platform::UniqueFd to_child);

  ~LocalTerminal();
  LocalTerminal(const LocalTerminal&) = delete;
  LocalTerminal& operator=(const LocalTerminal&) = delete;

  const std::string& session_id() const { return session_id_; }
  bool is_bridge() const { return std::holds_alternative<BridgeForm>(form_); }
  TerminalOutputSink& sink() { return *sink_; }

  AppResult<void> write_input(std::string_view bytes);
  // Input reaches the shell in the order the page sent it: each call takes
  // its place here when it is dispatched, whichever worker writes it.
  AsyncMutex& input_turns() { return input_turns_; }
  AppResult<void> resize(TerminalSize size);
  // At most once; never fails.
  void close();

 private:
  struct PtyForm {
    explicit PtyForm(platform::PtyProcess process) : handles(std::move(process)) {}
    PtyHandles handles;
  };
  struct BridgeForm {
    explicit BridgeForm(platform::UniqueFd fd) : to_child(std::move(fd)) {}
    std::mutex mutex;
    std::optional<platform::UniqueFd> to_child;
    std::atomic<bool> closed{false};
  };

  template <class Form, class Arg>
  LocalTerminal(std::string session_id, std::shared_ptr<TerminalOutputSink> sink,
                std::in_place_type_t<Form> form, Arg&& arg)
      : session_id_(std::move(session_id)), sink_(std::move(sink)),
        form_(form, std::forward<Arg>(arg)) {}

  static AppResult<void> write_bridge(BridgeForm& bridge, std::string_view bytes);
  static void resize_bridge(BridgeForm& bridge, TerminalSize size);
  static void close_bridge(BridgeForm& bridge);

  std::string session_id_;
  std::shared_ptr<TerminalOutputSink> sink_;
  std::variant<PtyForm, BridgeForm> form_;
  AsyncMutex input_turns_;
};

AppResult<void> write_local_input(LocalTerminal& terminal, std::string_view bytes);
// Clamps the counts first (clamp_terminal_size).
AppResult<void> resize_local_terminal(LocalTerminal& terminal, std::uint32_t columns,
                                      std::uint32_t rows);
void close_local_terminal(LocalTerminal& terminal);

}  // namespace velkanter::local_pty
