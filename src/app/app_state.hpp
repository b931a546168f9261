#pragma once
// The state every command works on. Built once at start-up, it lives until
// the process ends; each part carries its own lock, so handlers on the UI
// thread and on the runtime's workers share it through a plain reference.

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "core/ordered_worker.hpp"
#include "core/runtime.hpp"
#include "app/tray_menu_item.hpp"
#include "forwarding/forward_manager.hpp"
#include "host_keys/known_host_store.hpp"
#include "local_pty/local_terminal_registry.hpp"
#include "sessions/session_registry.hpp"
#include "single_instance/single_instance.hpp"
#include "transfers/transfer_manager.hpp"

namespace velkanter::app {

// A value reached only under its own lock.
template <class T>
class Guarded {
 public:
  template <class Use>
  decltype(auto) with(Use&& use) {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// The single-instance guard's held lock; closing it lets the next start in.
using InstanceGuardHandle = single_instance::InstanceLock;

struct AppStateParts {
  std::filesystem::path connections_path;
  std::filesystem::path workbench_path;
  host_keys::KnownHostStore host_keys;
  std::optional<InstanceGuardHandle> instance_guard;
};

class AppState {
 public:
  // Registries and managers start empty, the tray items absent.
  // `runtime_workers` 0 picks the runtime's default pool size.
  explicit AppState(AppStateParts parts, unsigned runtime_workers = 0);

  // Lets go of the sessions and terminals first: closing them posts work to
  // the runtime, which must still be there to take it.
  ~AppState();

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path connections_path;
  const std::filesystem::path workbench_path;
  host_keys::KnownHostStore host_keys;
  sessions::SessionRegistry sessions;
  local_pty::LocalTerminalRegistry local_terminals;
  transfers::TransferManager transfers;
  forwarding::ForwardManager forwards;
  Guarded<std::optional<TrayMenuItems>> tray_menu;
  Guarded<std::optional<InstanceGuardHandle>> instance_guard;
  // Its pending tasks are destroyed while every registry they may touch
  // still exists: torn down before everything but the credential worker.
  AsyncRuntime runtime;
  // Every keyring call, one at a time in the order asked (core/ordered_worker).
  // Last, so that it is torn down first: what is queued still runs, and may
  // still resume its task on the runtime.
  OrderedWorker credential_worker;
};

}  // namespace velkanter::app
