# Shared by the runners of the web-view suites and by scripts/screenshots;
# sourced, not run.

# Exits 77, which ctest shows as skipped, when a tool the suite needs is
# missing. Under CI (CI=true) the machine's set-up is expected to be whole,
# so a skipped suite fails the run instead of passing unseen.
skip_suite() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (a suite may not be skipped under CI)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

# The missing ones of the tools named.
missing_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || printf '%s ' "$tool"
  done
}

# The environment of a web view under the headless X server: GTK quiet and
# independent of the desktop it runs on, software GL, and painting on the
# CPU, since the web view's GPU painting threads crash now and then inside
# the software GL driver that these machines have.
use_headless_web_view() {
  export GTK_A11Y=none NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
  export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
  unset WAYLAND_DISPLAY
}
