#include "app/application.hpp"

#include <cstdio>

namespace velkanter {

int run_application() {
  std::fputs("Velkanter: 主窗口尚未提供。\n", stderr);
  return 0;
}

}  // namespace velkanter
