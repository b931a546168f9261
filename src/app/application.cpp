#include "app/application.hpp"

#include <cstdio>

#include "app/startup.hpp"

namespace velkanter {

int run_application() {
  auto stores = run_startup_steps(process_environment());
  if (!stores) {
    std::fprintf(stderr, "%s\n", stores.error().message.c_str());
    return kStartupStopExitCode;
  }
  std::fputs("Velkanter: 主窗口尚未提供。\n", stderr);
  return 0;
}

}  // namespace velkanter
