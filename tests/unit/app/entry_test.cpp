/*
 * Checks how the program picks its role from the command line, in two layers. A table feeds
 * argument lists straight to scan_arguments and compares the role it finds and, for the bridge
 * role, the pipe id and shell. After that a fixture starts the real program as a child process and
 * looks at its exit code, its output and whether a data directory appeared. The second layer
 * reuses argument shapes from the table, so a role found by the scan and the way the process ends
 * are pinned together.
 */
#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"

namespace velkanter::app {
namespace {

using Role = EntryChoice::Role;
using local_pty::LocalShell;
using testing_support::ScratchDirectory;

// The last two fields matter only for rows whose role is Bridge, so the other rows leave them at
// their defaults.
struct ScanCase {
  const char* label;
  std::vector<std::string> arguments;
  Role role;
  std::string pipe_id = {};
  LocalShell shell = LocalShell::Cmd;
};

// These two sit on either side of the length limit: an id of 64 characters makes a Bridge, one of
// 65 is Malformed.
const std::string k64(64, 'a');
const std::string k65(65, 'a');

// The first argument that equals the switch exactly decides, and the next two are read by position
// as pipe id and shell. Given twice, the second switch is therefore the id, since letters and
// hyphens are allowed in one. Given three times, the third stands where the shell kind belongs and
// matches none. A good form later in the list does not rescue a bad first one.
std::vector<ScanCase> scan_cases() {
  return {
      {"no arguments", {}, Role::Application},
      {"unrelated arguments", {"--verbose", "file.txt"}, Role::Application},
      {"switch in capitals", {"--PTY-BRIDGE", "abc", "cmd"}, Role::Application},
      {"switch with joined value", {"--pty-bridge=abc", "cmd"}, Role::Application},
      {"switch as a prefix only", {"--pty-bridge-x", "abc", "cmd"}, Role::Application},
      {"switch last", {"--pty-bridge"}, Role::Malformed},
      {"pipe id only", {"--pty-bridge", "abc"}, Role::Malformed},
      {"pipe id of 64 characters", {"--pty-bridge", k64, "cmd"}, Role::Bridge, k64, LocalShell::Cmd},
      {"pipe id of 65 characters", {"--pty-bridge", k65, "cmd"}, Role::Malformed},
      {"empty pipe id", {"--pty-bridge", "", "cmd"}, Role::Malformed},
      {"underscore in pipe id", {"--pty-bridge", "ab_cd", "cmd"}, Role::Malformed},
      {"dot in pipe id", {"--pty-bridge", "ab.cd", "cmd"}, Role::Malformed},
      {"blank in pipe id", {"--pty-bridge", "ab cd", "cmd"}, Role::Malformed},
      {"non-ASCII pipe id", {"--pty-bridge", "ab\xc3\xa9", "cmd"}, Role::Malformed},
      {"slash in pipe id", {"--pty-bridge", "../x", "cmd"}, Role::Malformed},
      {"hex id from the launcher", {"--pty-bridge", "0123456789abcdef0123456789abcdef", "wsl"},
       Role::Bridge, "0123456789abcdef0123456789abcdef", LocalShell::Wsl},
      {"mixed letters, digits, hyphens", {"--pty-bridge", "A-z-0-9", "power_shell"}, Role::Bridge,
       "A-z-0-9", LocalShell::PowerShell},
      {"shell kind in capitals", {"--pty-bridge", "abc", "CMD"}, Role::Malformed},
      {"shell kind with a capital", {"--pty-bridge", "abc", "Power_shell"}, Role::Malformed},
      {"shell kind with a hyphen", {"--pty-bridge", "abc", "power-shell"}, Role::Malformed},
      {"empty shell kind", {"--pty-bridge", "abc", ""}, Role::Malformed},
      {"arguments around the bridge form", {"unrelated", "--pty-bridge", "id-1", "wsl", "x", "y"},
       Role::Bridge, "id-1", LocalShell::Wsl},
      {"malformed-looking argument before the switch", {"--pty-bridge=", "--pty-bridge", "id", "cmd"},
       Role::Bridge, "id", LocalShell::Cmd},
      {"switch twice in a row", {"--pty-bridge", "--pty-bridge", "cmd"}, Role::Bridge,
       "--pty-bridge", LocalShell::Cmd},
      {"switch three times", {"--pty-bridge", "--pty-bridge", "--pty-bridge", "cmd"},
       Role::Malformed},
      {"malformed even with a good form later",
       {"--pty-bridge", "bad_id", "cmd", "--pty-bridge", "good", "cmd"}, Role::Malformed},
  };
}

TEST(EntryScan, ArgumentTable) {
  for (const ScanCase& c : scan_cases()) {
    SCOPED_TRACE(c.label);
    const EntryChoice choice = scan_arguments(c.arguments);
    EXPECT_EQ(choice.role, c.role);
    if (c.role == Role::Bridge) {
      EXPECT_EQ(choice.pipe_id, c.pipe_id);
      EXPECT_EQ(choice.shell, c.shell);
    }
  }
}

class EntryBinary : public ::testing::Test {
 protected:
  testing_support::ChildOutcome run(const std::vector<std::string>& arguments) {
    return testing_support::run_velkanter(
        arguments, testing_support::contained_environment(data_directory_, scratch_.path()),
        scratch_.path());
  }

  // Must stay declared before data_directory_, whose initialiser builds on it; members are
  // initialised in declaration order.
  ScratchDirectory scratch_{"entry"};
  // Never created by the bridge role or a malformed command line.
  std::filesystem::path data_directory_ = scratch_ / "data";
};

TEST_F(EntryBinary, MalformedBridgeCommandLinesEndWithCodeTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> command_lines{
      {"--pty-bridge"},
      {"--pty-bridge", "abc"},
      {"--pty-bridge", "ab_c", "cmd"},
      {"--pty-bridge", "abc", "Cmd"},
      {"first", "--pty-bridge", "", "wsl"},
  };
  for (const auto& arguments : command_lines) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // The runs share one fixture, so a data directory left by an earlier command line would fail
    // the later checks too.
    const auto outcome = run(arguments);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_FALSE(std::filesystem::exists(data_directory_));
  }
}

// The command line is well formed here, with stray arguments on both sides, so the process gets
// past the scan and ends with 1, not with the 2 of a malformed one.
TEST_F(EntryBinary, BridgeWithoutMainProcessEndsWithCodeOne) {
  const auto outcome = run({"unrelated", "--pty-bridge", "0123456789abcdef0123456789abcdef", "cmd",
                            "extra"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.standard_output, "");
  EXPECT_FALSE(std::filesystem::exists(data_directory_));
}

}  // namespace
}  // namespace velkanter::app
