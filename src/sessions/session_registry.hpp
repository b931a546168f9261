#pragma once
// The open SSH sessions, by session id. A session is shared between the
// registry and the tasks that use it; it lives until it is removed and its
// last user lets go.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "sessions/session_channel.hpp"

namespace velkanter::sessions {

struct SshSession;

class SessionRegistry {
 public:
  // Replaces a session registered under the same id.
  void insert(std::string id, std::shared_ptr<SshSession> session);
  // Answers the removed session, or null when none had this id.
  std::shared_ptr<SshSession> remove(std::string_view id);
  // Lets go of every session; their connections close once their last
  // users are done.
  void clear();

  // A new reference to the session whose id equals `id` byte for byte, or
  // SessionNotFound.
  AppResult<std::shared_ptr<SshSession>> get(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SshSession>, std::less<>> sessions_;
};

inline AppResult<std::shared_ptr<SshSession>> get_session(const SessionRegistry& registry,
                                                          std::string_view id) {
  return registry.get(id);
}

// A new receiver of the session's channel, starting at its current end.
AppResult<sessions::SessionReceiver> subscribe_session(const SessionRegistry& registry, std::string_view id);

}  // namespace velkanter::sessions
