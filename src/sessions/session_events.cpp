#include "sessions/session_events.hpp"

#include <type_traits>
#include <vector>

#include "core/ssh_wire.hpp"

namespace velkanter::sessions {

namespace {

// Session ids, status words and base64 need no escaping; anything else is
// escaped by the JSON writer.
void append_json_string(std::string& out, std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\' || byte >= 0x80) {
      plain = false;
      break;
    }
  }
  if (!plain) {
    out += json::render_compact(json::Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void append_session_event(std::string& out, const SessionMessage& message) {
  std::visit(
      [&out](const auto& item) {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, StatusMessage>) {
          out += R"({"kind":"status","session_id":)";
          append_json_string(out, item.session_id);
          out += R"(,"status":")";
          out += session_status_text(item.status);
          out += R"(","message":)";
          if (item.message) {
            append_json_string(out, *item.message);
          } else {
            out += "null";
          }
          out += '}';
        } else {
          out.reserve(out.size() + item.data.size() + item.session_id.size() + 48);
          out += R"({"kind":"output","session_id":)";
          append_json_string(out, item.session_id);
          out += R"(,"data":")";
          out += item.data;
          out += "\"}";
        }
      },
      message);
}

std::size_t output_bytes(const SessionMessage& message) {
  const auto* output = std::get_if<OutputMessage>(&message);
  return output == nullptr ? 0 : base64_decoded_size(output->data);
}

}  // namespace

std::string session_event_text(const SessionMessage& message) {
  std::string text;
  append_session_event(text, message);
  return text;
}

json::Json session_event_payload(const SessionMessage& message) {
  return json::Json::parse(session_event_text(message));
}

std::size_t base64_decoded_size(std::string_view text) {
  if (text.size() < 4) return 0;
  std::size_t size = text.size() / 4 * 3;
  if (text.back() == '=') --size;
  if (text[text.size() - 2] == '=') --size;
  return size;
}

void emit_session_event(AppHandle& handle, const SessionMessage& message) {
  handle.emit_rendered(kSessionEventName, {session_event_text(message)}, OutputReceipt{});
}

asio::awaitable<void> pump_session_output(std::string session_id, std::shared_ptr<ssh::SshChannel> channel,
                                          SessionSender sender, std::shared_ptr<OutputFlow> flow) {
  for (bool reading = true; reading;) {
    std::vector<ssh::ChannelMessage> ready = co_await channel->read_ready();
    for (ssh::ChannelMessage& message : ready) {
      if (message.kind == ssh::ChannelMessage::Kind::Data || message.kind == ssh::ChannelMessage::Kind::ExtendedData) {
        if (flow->held()) co_await flow->room();
        const std::size_t size = message.data.size();
        // Counted first: the forwarder may take it before publish returns.
        flow->sent(size);
        if (!sender.publish(OutputMessage{session_id, wire::encode_base64(message.data)})) flow->withdraw(size);
      } else if (message.kind != ssh::ChannelMessage::Kind::ExitStatus &&
                 message.kind != ssh::ChannelMessage::Kind::ExitSignal) {
        // EOF, close or the end of the connection: what follows is not
        // forwarded.
        reading = false;
        break;
      }
    }
  }
  publish_session_status(sender, session_id, SessionStatus::Closed, std::string(kRemoteSessionClosedText));
}

asio::awaitable<void> forward_session_events(AppHandle& handle, SessionReceiver receiver, std::string session_id,
                                             std::shared_ptr<OutputFlow> flow) {
  for (bool open = true; open;) {
    std::optional<Received> next = co_await receiver.receive();
    std::vector<std::string> payloads;
    OutputReceipt receipt{session_id, flow, 0};
    std::size_t items = 0;
    const auto send_output = [&] {
      if (!payloads.empty()) handle.emit_rendered(kSessionEventName, std::move(payloads), std::move(receipt));
      payloads.clear();
      receipt = OutputReceipt{session_id, flow, 0};
    };
    // The output that is ready goes in one lot. A status goes on its own,
    // after the output before it: it must reach the page even where output
    // may be dropped.
    while (next) {
      if (auto* item = std::get_if<SharedMessage>(&*next)) {
        if (std::holds_alternative<OutputMessage>(**item)) {
          payloads.push_back(session_event_text(**item));
          receipt.bytes += output_bytes(**item);
        } else {
          send_output();
          emit_session_event(handle, **item);
        }
        ++items;
      } else if (std::holds_alternative<MissedMessages>(*next)) {
        // Only a second receiver that nobody holds back can fall this far
        // behind; what it missed is owed no more.
        if (flow) flow->forgive();
      } else {
        open = false;
        break;
      }
      next = receiver.try_receive();
    }
    if (flow) flow->taken(items);
    send_output();
  }
}

void start_event_forwarder(AsyncRuntime& runtime, AppHandle& handle, SessionReceiver receiver,
                           std::string session_id, std::shared_ptr<OutputFlow> flow) {
  // The page hears of it as it hears of any session that ended.
  auto tell_the_page = [&handle, session_id](std::string text) {
    emit_session_event(handle, StatusMessage{session_id, SessionStatus::Closed, "终端输出转发异常结束：" + text});
  };
  spawn_task(runtime.executor(), "会话事件转发",
             forward_session_events(handle, std::move(receiver), session_id, std::move(flow)),
             std::move(tell_the_page));
}

namespace {

class ChannelSink final : public TerminalOutputSink {
 public:
  ChannelSink(std::string session_id, SessionSender sender, std::shared_ptr<OutputFlow> flow)
      : session_id_(std::move(session_id)), sender_(std::move(sender)), flow_(std::move(flow)) {}

  void publish_output(std::string_view bytes) override {
    flow_->wait_for_room();
    flow_->sent(bytes.size());
    if (!sender_.publish(OutputMessage{session_id_, wire::encode_base64(bytes)})) flow_->withdraw(bytes.size());
  }
  void publish_status(TerminalStatus status, std::optional<std::string> message) override {
    const SessionStatus mapped = status == TerminalStatus::Connected ? SessionStatus::Connected : SessionStatus::Closed;
    publish_session_status(sender_, session_id_, mapped, std::move(message));
  }
  void stop_holding_back() override { flow_->close(); }

 private:
  std::string session_id_;
  SessionSender sender_;
  std::shared_ptr<OutputFlow> flow_;
};

}  // namespace

TerminalSinkFactory forwarded_terminal_sinks(AsyncRuntime& runtime, AppHandle& handle) {
  return [&runtime, &handle](const std::string& session_id) -> std::shared_ptr<TerminalOutputSink> {
    SessionSender sender = SessionSender::open_channel();
    auto flow = std::make_shared<OutputFlow>();
    start_event_forwarder(runtime, handle, sender.subscribe(), session_id, flow);
    return std::make_shared<ChannelSink>(session_id, std::move(sender), std::move(flow));
  };
}

}  // namespace velkanter::sessions
