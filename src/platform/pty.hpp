#pragma once
// A program running on its own pseudo-terminal: the process, the master side
// that takes its input and size, and the reader of its output.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/unix_pipe.hpp"

namespace velkanter::platform {

struct PtyLaunch {
  std::string program;                    // a path; see find_program
  std::vector<std::string> arguments;     // argv, the program name first
  std::vector<std::string> environment;   // "NAME=value" entries
  std::string directory;                  // empty: the caller's current one
  std::uint16_t columns = 120;
  std::uint16_t rows = 32;
};

struct PtyFailure {
  enum class Step { OpenPty, Launch };
  Step step = Step::Launch;
  std::error_code error;
};

// The output side, owned by the one thread that reads it. Its descriptor is
// a copy of the master, so closing the terminal never pulls it away under a
// pending read; the terminal wakes it instead.
class PtyOutput {
 public:
  PtyOutput() = default;
  PtyOutput(UniqueFd master, UniqueFd wake) : master_(std::move(master)), wake_(std::move(wake)) {}

  // Bytes read (at most buffer.size()), 0 once the terminal has ended or was
  // closed; a failed read is the error.
  OsResult<std::size_t> read(std::span<std::byte> buffer);

 private:
  UniqueFd master_;
  UniqueFd wake_;
};

class PtyProcess {
 public:
  // Starts the program as the leader of a new session whose controlling
  // terminal is the new pseudo-terminal. Returns once the program runs: a
  // program that cannot be executed fails here with the exec's error.
  static Result<std::pair<PtyProcess, PtyOutput>, PtyFailure> spawn(const PtyLaunch& launch);

  PtyProcess() = default;
  PtyProcess(PtyProcess&& other) noexcept;
  PtyProcess& operator=(PtyProcess&& other) noexcept;
  ~PtyProcess() { terminate(); }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  OsResult<void> write(std::span<const std::byte> bytes) const;
  OsResult<void> resize(std::uint16_t columns, std::uint16_t rows) const;
  // Ends the output, closes the master, kills the process group and reaps the
  // program. Later calls do nothing.
  void terminate();

 private:
  UniqueFd master_;
  UniqueFd wake_;
  pid_t pid_ = -1;
};

// The path under which a program name would be executed: a name with a "/"
// as it is, else the first executable match on PATH.
std::optional<std::string> find_program(const std::string& name);

// Whether the program can be started at all: runs it with the arguments,
// input from /dev/null and output drained, and waits for it. Its exit code
// does not matter.
bool program_starts(const std::string& name, const std::vector<std::string>& arguments);

}  // namespace velkanter::platform
