#include "local_pty/bridge_entry.hpp"

namespace velkanter {

AppResult<void> run_pty_bridge(const std::string&, LocalShell) {
  // The bridge comes with the local terminals; until then it ends as failed.
  return fail(AppError::io("终端桥接尚未提供"));
}

}  // namespace velkanter
