#pragma once
// Starting a copy of the program with other rights: through pkexec as the
// administrator, or as a given desktop user when running as root.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velkanter::platform {

// The full path of the running executable.
std::error_code current_executable(std::filesystem::path& out);

struct ElevatedLaunchOutcome {
  enum class Kind {
    Started,    // the prompt was granted and the program is being run as root
    Refused,    // the prompt was cancelled, refused or could not be shown
    Failed,     // the launcher could not run, or ended in another way
  };
  Kind kind = Kind::Failed;
  int launcher_code = 0;  // the launcher's exit status when it ended
  int system_error = 0;   // errno when the launcher could not be started
};

// Runs `pkexec env --chdir=<directory> DISPLAY=.. XAUTHORITY=.. <program>`
// and waits until pkexec either becomes root (granted) or ends. Blocks for
// as long as the prompt is open. `launcher` names pkexec (tests swap it).
ElevatedLaunchOutcome launch_elevated(const std::filesystem::path& program,
                                      const std::optional<std::filesystem::path>& directory,
                                      const std::string& launcher = "pkexec");

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

// The account of this user id from the user database; none when unknown.
std::optional<UserAccount> find_account(uid_t uid);

// Starts `program` with `arguments` as `account` (its groups, ids, HOME, USER
// and LOGNAME, its runtime directory when one exists) in `directory` when
// given. Answers once the program has been executed, or the error that
// stopped it. Needs root.
std::error_code launch_as_user(const UserAccount& account, const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::optional<std::filesystem::path>& directory,
                               pid_t* started = nullptr);

}  // namespace velkanter::platform
