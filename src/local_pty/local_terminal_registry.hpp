#pragma once
// The open local terminals, by session id ("local-" and a UUID).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velkanter {

struct LocalTerminal;

class LocalTerminalRegistry {
 public:
  void insert(std::string id, std::shared_ptr<LocalTerminal> terminal);
  std::shared_ptr<LocalTerminal> remove(std::string_view id);
  // Null when no terminal has exactly this id.
  std::shared_ptr<LocalTerminal> find(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LocalTerminal>, std::less<>> terminals_;
};

// Whether a terminal with exactly this id is registered. Changes nothing.
bool is_local_terminal(const LocalTerminalRegistry& registry, std::string_view id);

}  // namespace velkanter
