#pragma once
// From a session's channel to the page: the output pump reads the shell
// channel and publishes what it reads; an event forwarder, one per
// subscribed receiver, emits each item as "session-event". Output that is
// ready together goes out together: one rendering and one hand-over to the
// shell for many items; a status goes in a hand-over of its own, which the
// shell never drops. The pump stops reading while the page owes its flow too
// much (core/output_flow.hpp), so nothing has to be dropped.

#include "core/asio.hpp"

#include <memory>
#include <string>

#include "core/app_handle.hpp"
#include "core/output_flow.hpp"
#include "core/runtime.hpp"
#include "core/terminal_output_sink.hpp"
#include "sessions/session_channel.hpp"
#include "ssh/ssh_connection.hpp"

namespace velkanter::sessions {

inline constexpr std::string_view kSessionEventName = "session-event";
inline constexpr std::string_view kRemoteSessionClosedText = "远端会话已关闭";

// {"kind":"status","session_id":…,"status":…,"message":…|null} or
// {"kind":"output","session_id":…,"data":…}, members in this order, written
// compactly straight from the item.
std::string session_event_text(const SessionMessage& message);
json::Json session_event_payload(const SessionMessage& message);

// How many bytes the padded base64 text stands for.
std::size_t base64_decoded_size(std::string_view text);

void emit_session_event(AppHandle& handle, const SessionMessage& message);

// Publishes every piece of data (standard error too) as one output item,
// until EOF, close or the end of the connection; then "closed" with
// "远端会话已关闭". Waits for room in `flow` before each item.
asio::awaitable<void> pump_session_output(std::string session_id, std::shared_ptr<ssh::SshChannel> channel,
                                          SessionSender sender, std::shared_ptr<OutputFlow> flow);

// Runs until the channel ends. `handle` must outlive it. The output it emits
// is owed to `flow` until the page has shown it.
asio::awaitable<void> forward_session_events(AppHandle& handle, SessionReceiver receiver, std::string session_id,
                                             std::shared_ptr<OutputFlow> flow);

// Starts the forwarder as a task of its own; nothing waits for it.
void start_event_forwarder(AsyncRuntime& runtime, AppHandle& handle, SessionReceiver receiver,
                           std::string session_id, std::shared_ptr<OutputFlow> flow);

// Sinks for local terminals that publish on a session channel of their own,
// read by the same forwarder and held back by a flow of their own, so that
// a slow page holds the local program back the way it holds an SSH
// session's. The forwarder ends when the terminal drops its sink. Both
// references must outlive every terminal.
TerminalSinkFactory forwarded_terminal_sinks(AsyncRuntime& runtime, AppHandle& handle);

}  // namespace velkanter::sessions
