#pragma once
// The open local terminals, by session id ("local-" and a UUID). Copies of a
// registry share one map, so a start-up task can hold the registry while the
// application state lives elsewhere.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace velkanter::local_pty {

class LocalTerminal;

class LocalTerminalRegistry {
 public:
  LocalTerminalRegistry();

  // Replaces a terminal registered under the same id.
  void insert(std::string id, std::shared_ptr<LocalTerminal> terminal);
  // The removed terminal, or null when none had this id.
  std::shared_ptr<LocalTerminal> remove(std::string_view id);
  // Null when no terminal has exactly this id.
  std::shared_ptr<LocalTerminal> find(std::string_view id) const;
  // Lets go of every terminal; each closes once its last user is done.
  void clear();

 private:
  struct Map {
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<LocalTerminal>, std::less<>> terminals;
  };
  std::shared_ptr<Map> map_;
};

void register_local_terminal(LocalTerminalRegistry& registry, std::string id,
                             std::shared_ptr<LocalTerminal> terminal);
// Whether a terminal with exactly this id is registered. Changes nothing.
bool is_local_terminal(const LocalTerminalRegistry& registry, std::string_view id);
// A new reference, or SessionNotFound.
AppResult<std::shared_ptr<LocalTerminal>> get_local_terminal(const LocalTerminalRegistry& registry,
                                                             std::string_view id);
std::shared_ptr<LocalTerminal> remove_local_terminal(LocalTerminalRegistry& registry,
                                                     std::string_view id);

}  // namespace velkanter::local_pty
