#pragma once
// A throwaway Secret Service keyring for this test process: a session bus
// and a keyring daemon of its own, both children of the process, so that
// saved passwords never touch a real keyring. Started once, on first use.

namespace velkanter::ssh_testing {

// Whether the keyring runs (false when the tools are missing here).
bool use_private_keyring();

#define VELKANTER_REQUIRE_KEYRING()                                                \
  do {                                                                             \
    if (!::velkanter::ssh_testing::use_private_keyring()) GTEST_SKIP() << "no keyring"; \
  } while (false)

}  // namespace velkanter::ssh_testing
