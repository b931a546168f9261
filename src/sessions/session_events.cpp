#include "sessions/session_events.hpp"

// g++ 12 takes the frame allocator of asio's coroutines for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <type_traits>

#include "sessions/ssh_wire.hpp"

namespace velkanter::sessions {

json::Json session_event_payload(const SessionMessage& message) {
  // Members go in straight from the item, in their fixed order (the JSON
  // object keeps insertion order).
  json::Json payload = json::Json::object();
  std::visit(
      [&payload](const auto& item) {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, StatusMessage>) {
          payload["kind"] = "status";
          payload["session_id"] = item.session_id;
          payload["status"] = std::string(session_status_text(item.status));
          payload["message"] = item.message ? json::Json(*item.message) : json::Json(nullptr);
        } else {
          payload["kind"] = "output";
          payload["session_id"] = item.session_id;
          payload["data"] = item.data;
        }
      },
      message);
  return payload;
}

json::Json session_warning_payload(const std::string& session_id) {
  json::Json payload = json::Json::object();
  payload["message"] = std::string(kOutputLagText);
  payload["session_id"] = session_id;
  return payload;
}

void emit_session_event(AppHandle& handle, const SessionMessage& message) {
  handle.emit(kSessionEventName, session_event_payload(message));
}

asio::awaitable<void> pump_session_output(std::string session_id, std::shared_ptr<SshChannel> channel,
                                          SessionSender sender) {
  for (bool reading = true; reading;) {
    ChannelMessage message = co_await channel->read();
    switch (message.kind) {
      case ChannelMessage::Kind::Data:
      case ChannelMessage::Kind::ExtendedData:
        sender.publish(OutputMessage{session_id, wire::encode_base64(message.data)});
        break;
      case ChannelMessage::Kind::Eof:
      case ChannelMessage::Kind::Close:
      case ChannelMessage::Kind::Ended: reading = false; break;
      case ChannelMessage::Kind::ExitStatus:
      case ChannelMessage::Kind::ExitSignal: break;
    }
  }
  publish_session_status(sender, session_id, SessionStatus::Closed, std::string(kRemoteSessionClosedText));
}

asio::awaitable<void> forward_session_events(AppHandle& handle, SessionReceiver receiver, std::string session_id) {
  for (;;) {
    Received next = co_await receiver.receive();
    if (auto* item = std::get_if<SharedMessage>(&next)) {
      emit_session_event(handle, **item);
    } else if (std::holds_alternative<MissedMessages>(next)) {
      handle.emit(kSessionWarningName, session_warning_payload(session_id));
    } else {
      co_return;
    }
  }
}

void start_event_forwarder(AsyncRuntime& runtime, AppHandle& handle, SessionReceiver receiver,
                           std::string session_id) {
  runtime.spawn(forward_session_events(handle, std::move(receiver), std::move(session_id)), [](std::string) {});
}

namespace {

class ChannelSink final : public TerminalOutputSink {
 public:
  ChannelSink(std::string session_id, SessionSender sender)
      : session_id_(std::move(session_id)), sender_(std::move(sender)) {}

  void publish_output(std::string_view bytes) override {
    sender_.publish(OutputMessage{session_id_, wire::encode_base64(bytes)});
  }
  void publish_status(TerminalStatus status, std::optional<std::string> message) override {
    const SessionStatus mapped = status == TerminalStatus::Connected ? SessionStatus::Connected : SessionStatus::Closed;
    publish_session_status(sender_, session_id_, mapped, std::move(message));
  }

 private:
  std::string session_id_;
  SessionSender sender_;
};

}  // namespace

TerminalSinkFactory forwarded_terminal_sinks(AsyncRuntime& runtime, AppHandle& handle) {
  return [&runtime, &handle](const std::string& session_id) -> std::shared_ptr<TerminalOutputSink> {
    SessionSender sender = SessionSender::open_channel();
    start_event_forwarder(runtime, handle, sender.subscribe(), session_id);
    return std::make_shared<ChannelSink>(session_id, std::move(sender));
  };
}

}  // namespace velkanter::sessions
