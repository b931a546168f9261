#include "local_pty/local_terminal_registry.hpp"

#include "local_pty/local_terminal.hpp"

namespace velkanter {

void LocalTerminalRegistry::insert(std::string id, std::shared_ptr<LocalTerminal> terminal) {
  std::lock_guard lock(mutex_);
  terminals_.insert_or_assign(std::move(id), std::move(terminal));
}

std::shared_ptr<LocalTerminal> LocalTerminalRegistry::remove(std::string_view id) {
  std::shared_ptr<LocalTerminal> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = terminals_.find(id);
    if (found == terminals_.end()) return nullptr;
    removed = std::move(found->second);
    terminals_.erase(found);
  }
  return removed;
}

std::shared_ptr<LocalTerminal> LocalTerminalRegistry::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto found = terminals_.find(id);
  return found == terminals_.end() ? nullptr : found->second;
}

bool is_local_terminal(const LocalTerminalRegistry& registry, std::string_view id) {
  return registry.find(id) != nullptr;
}

}  // namespace velkanter
