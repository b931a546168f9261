#pragma once
// Where a local terminal's messages go. Each terminal has one sink, shared
// by its record and its output reader; the sink stands for the sending side
// of the terminal's session channel, so the release of its last holder is
// the channel's end.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkanter {

class AppHandle;

enum class TerminalStatus { Connected, Closed };

class TerminalOutputSink {
 public:
  virtual ~TerminalOutputSink() = default;
  // One chunk of output exactly as read: it may end inside a character or
  // an escape sequence. May block the reader while the page is behind.
  virtual void publish_output(std::string_view bytes) = 0;
  virtual void publish_status(TerminalStatus status, std::optional<std::string> message) = 0;
  // The terminal is closing: publish_output blocks no more, so that the
  // reader can run to the end of the output.
  virtual void stop_holding_back() {}
};

// Makes the sink of a new terminal; called once per start, before anything
// runs. A start that fails drops the sink without publishing on it.
using TerminalSinkFactory =
    std::function<std::shared_ptr<TerminalOutputSink>(const std::string& session_id)>;

// Sinks that emit each message at once as "session-event" (output as padded
// base64). The handle must outlive every terminal.
TerminalSinkFactory session_event_sinks(AppHandle& handle);

}  // namespace velkanter
