#pragma once
// Driving the session commands the way the page does: through the
// dispatcher, with a recording event sink in place of the window.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "core/ssh_wire.hpp"
#include "ssh/ssh_support.hpp"
#include "store/profile_commands.hpp"
#include "support/command_reply.hpp"

namespace velkanter::ssh_testing {

using json::Json;

using test_support::invoke;
using test_support::Reply;

// The "session-event" payloads of one session, in emission order.
inline std::vector<Json> session_events(const std::vector<EmittedEvent>& events, const std::string& session_id) {
  std::vector<Json> mine;
  for (const EmittedEvent& event : events) {
    if (event.name == "session-event" && event.payload.value("session_id", "") == session_id) {
      mine.push_back(event.payload);
    }
  }
  return mine;
}

// Everything the session's output events carried, decoded.
inline std::string decoded_output(const std::vector<Json>& events) {
  std::string output;
  for (const Json& event : events) {
    if (event.value("kind", "") != "output") continue;
    auto bytes = wire::decode_base64(event["data"].get<std::string>());
    output += bytes.value_or("<bad base64>");
  }
  return output;
}

// A data directory with the stores of one run, the state on it, and the
// profiles of the fixture's server in connections.json.
class SessionHarness {
 public:
  // Events go to `sink` when given (it must outlive the harness), else to
  // the harness's own recording sink.
  explicit SessionHarness(AppHandle* sink = nullptr) : sink_(sink ? sink : &handle_), scratch_("sessions") {
    state_ = std::make_unique<app::AppState>(
        app::AppStateParts{scratch_.path() / "connections.json", scratch_.path() / "workbench.json",
                           host_keys::KnownHostStore(scratch_.path() / "known_hosts", {}), std::nullopt},
        4);
  }
  ~SessionHarness() {
    // Sessions still open would outlive the runtime their channels belong
    // to, as the registry is torn down after it.
    for (const std::string& id : opened_) call("disconnect", {{"sessionId", id}});
    // Tasks end before the sink they emit to.
    state_.reset();
  }

  app::AppState& state() { return *state_; }
  HeadlessAppHandle& handle() { return handle_; }
  const fs::path& dir() const { return scratch_.path(); }

  void add_profile(const store::ConnectionProfile& profile) {
    auto saved = store::upsert_profile(state_->connections_path, profile);
    ASSERT_TRUE(saved) << display_app_error(saved.error());
  }

  // A session on the fixture's server through the connect command with its
  // password profile, as the page opens one once the server's key is
  // confirmed; the session id, or empty after a recorded failure.
  std::string connect_with_password(const Sshd& server) {
    const store::ConnectionProfile profile = password_profile(server);
    add_profile(profile);
    const Reply reply = call("connect", {{"profileId", profile.id},
                                         {"hostKey", server.host_key_text("ssh-ed25519")},
                                         {"remember", false},
                                         {"password", test_user()->password},
                                         {"savePassword", false}});
    if (!reply.success) {
      ADD_FAILURE() << "connect failed: " << reply.value.dump() << "\n" << server.log();
      return {};
    }
    return reply.value.get<std::string>();
  }

  Reply call(const std::string& name, const Json& arguments) {
    Reply reply = invoke(*state_, *sink_, name, arguments);
    if (reply.success && (name == "connect" || name == "connect_saved")) opened_.push_back(reply.value.get<std::string>());
    return reply;
  }

  std::vector<Json> events_of(const std::string& session_id) const {
    return session_events(handle_.events(), session_id);
  }
  std::string output_of(const std::string& session_id) const { return decoded_output(events_of(session_id)); }
  bool wait_for_output(const std::string& session_id, const std::string& wanted,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    return eventually([&] { return output_of(session_id).find(wanted) != std::string::npos; }, limit);
  }

 private:
  HeadlessAppHandle handle_;
  AppHandle* sink_;
  ScratchDir scratch_;
  std::unique_ptr<app::AppState> state_;
  std::vector<std::string> opened_;
};

}  // namespace velkanter::ssh_testing
