# Shared by the runners of the web-view suites; sourced, not run.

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
