#include "sessions/session_registry.hpp"

#include "sessions/ssh_session.hpp"

namespace velkanter::sessions {

void SessionRegistry::insert(std::string id, std::shared_ptr<SshSession> session) {
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign(std::move(id), std::move(session));
}

std::shared_ptr<SshSession> SessionRegistry::remove(std::string_view id) {
  std::shared_ptr<SshSession> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return nullptr;
    removed = std::move(found->second);
    sessions_.erase(found);
  }
  return removed;
}

void SessionRegistry::clear() {
  std::map<std::string, std::shared_ptr<SshSession>, std::less<>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(sessions_);
  }
}

AppResult<std::shared_ptr<SshSession>> SessionRegistry::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return fail(AppError::session_not_found());
  return found->second;
}

AppResult<sessions::SessionReceiver> subscribe_session(const SessionRegistry& registry, std::string_view id) {
  auto session = registry.get(id);
  if (!session) return fail(std::move(session).error());
  return (*session)->events.subscribe();
}

}  // namespace velkanter::sessions
