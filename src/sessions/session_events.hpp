#pragma once
// From a session's channel to the page: the output pump reads the shell
// channel and publishes what it reads; an event forwarder, one per
// subscribed receiver, emits each item as "session-event" and says
// "session-warning" when it fell behind and lost items.

#include "core/asio.hpp"

#include <memory>
#include <string>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "local_pty/terminal_output_sink.hpp"
#include "sessions/session_channel.hpp"
#include "sessions/ssh_connection.hpp"

namespace velkanter::sessions {

inline constexpr std::string_view kSessionEventName = "session-event";
inline constexpr std::string_view kSessionWarningName = "session-warning";
inline constexpr std::string_view kRemoteSessionClosedText = "远端会话已关闭";
inline constexpr std::string_view kOutputLagText = "终端输出过快，部分显示帧已丢弃；远程会话仍保持连接。";

// {"kind":"status","session_id":…,"status":…,"message":…|null} or
// {"kind":"output","session_id":…,"data":…}, members in this order.
json::Json session_event_payload(const SessionMessage& message);
// {"message":…,"session_id":…}
json::Json session_warning_payload(const std::string& session_id);

void emit_session_event(AppHandle& handle, const SessionMessage& message);

// Publishes every piece of data (standard error too) as one output item,
// until EOF, close or the end of the connection; then "closed" with
// "远端会话已关闭".
asio::awaitable<void> pump_session_output(std::string session_id, std::shared_ptr<SshChannel> channel,
                                          SessionSender sender);

// Runs until the channel ends. `handle` must outlive it.
asio::awaitable<void> forward_session_events(AppHandle& handle, SessionReceiver receiver, std::string session_id);

// Starts the forwarder as a task of its own; nothing waits for it.
void start_event_forwarder(AsyncRuntime& runtime, AppHandle& handle, SessionReceiver receiver,
                           std::string session_id);

// Sinks for local terminals that publish on a session channel of their own,
// read by the same forwarder, so that a slow page sheds their output the way
// it sheds an SSH session's. The forwarder ends when the terminal drops its
// sink. Both references must outlive every terminal.
TerminalSinkFactory forwarded_terminal_sinks(AsyncRuntime& runtime, AppHandle& handle);

}  // namespace velkanter::sessions
