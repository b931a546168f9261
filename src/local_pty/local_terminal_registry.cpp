#include "local_pty/local_terminal_registry.hpp"

#include "local_pty/local_terminal.hpp"

namespace velkanter::local_pty {

LocalTerminalRegistry::LocalTerminalRegistry() : map_(std::make_shared<Map>()) {}

void LocalTerminalRegistry::insert(std::string id, std::shared_ptr<LocalTerminal> terminal) {
  std::shared_ptr<LocalTerminal> replaced;
  std::lock_guard lock(map_->mutex);
  auto& slot = map_->terminals[std::move(id)];
  replaced = std::exchange(slot, std::move(terminal));
  // `replaced` may be the last reference; it closes after the lock is gone.
}

std::shared_ptr<LocalTerminal> LocalTerminalRegistry::remove(std::string_view id) {
  std::lock_guard lock(map_->mutex);
  const auto found = map_->terminals.find(id);
  if (found == map_->terminals.end()) return nullptr;
  std::shared_ptr<LocalTerminal> removed = std::move(found->second);
  map_->terminals.erase(found);
  return removed;
}

std::shared_ptr<LocalTerminal> LocalTerminalRegistry::find(std::string_view id) const {
  std::lock_guard lock(map_->mutex);
  const auto found = map_->terminals.find(id);
  return found == map_->terminals.end() ? nullptr : found->second;
}

void LocalTerminalRegistry::clear() {
  std::map<std::string, std::shared_ptr<LocalTerminal>, std::less<>> released;
  std::lock_guard lock(map_->mutex);
  released.swap(map_->terminals);
  // `released` closes the terminals after the lock is gone.
}

void register_local_terminal(LocalTerminalRegistry& registry, std::string id,
                             std::shared_ptr<LocalTerminal> terminal) {
  registry.insert(std::move(id), std::move(terminal));
}

bool is_local_terminal(const LocalTerminalRegistry& registry, std::string_view id) {
  return registry.find(id) != nullptr;
}

AppResult<std::shared_ptr<LocalTerminal>> get_local_terminal(const LocalTerminalRegistry& registry,
                                                             std::string_view id) {
  auto terminal = registry.find(id);
  if (!terminal) return fail(AppError::session_not_found());
  return terminal;
}

std::shared_ptr<LocalTerminal> remove_local_terminal(LocalTerminalRegistry& registry,
                                                     std::string_view id) {
  return registry.remove(id);
}

}  // namespace velkanter::local_pty
