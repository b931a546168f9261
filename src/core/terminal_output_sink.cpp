#include "core/terminal_output_sink.hpp"

#include "core/app_handle.hpp"
#include "core/ssh_wire.hpp"

namespace velkanter {
namespace {

class SessionEventSink final : public TerminalOutputSink {
 public:
  SessionEventSink(AppHandle& handle, std::string session_id)
      : handle_(handle), session_id_(std::move(session_id)) {}

  void publish_output(std::string_view bytes) override {
    json::Json event = json::Json::object();
    event["kind"] = "output";
    event["session_id"] = session_id_;
    event["data"] = wire::encode_base64(bytes);
    handle_.emit("session-event", std::move(event));
  }

  void publish_status(TerminalStatus status, std::optional<std::string> message) override {
    json::Json event = json::Json::object();
    event["kind"] = "status";
    event["session_id"] = session_id_;
    event["status"] = status == TerminalStatus::Connected ? "connected" : "closed";
    event["message"] = message ? json::Json(*message) : json::Json(nullptr);
    handle_.emit("session-event", std::move(event));
  }

 private:
  AppHandle& handle_;
  std::string session_id_;
};

}  // namespace

TerminalSinkFactory session_event_sinks(AppHandle& handle) {
  return [&handle](const std::string& session_id) -> std::shared_ptr<TerminalOutputSink> {
    return std::make_shared<SessionEventSink>(handle, session_id);
  };
}

}  // namespace velkanter
