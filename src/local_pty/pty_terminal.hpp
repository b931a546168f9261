#pragma once
// A local shell on its own pseudo-terminal: its start, and the input, size
// and close of a running one. The main process uses it for a normal local
// terminal, the bridge child for an elevated one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/app_error.hpp"
#include "local_pty/local_shell.hpp"
#include "core/terminal_output_sink.hpp"
#include "platform/pty.hpp"

namespace velkanter::local_pty {

inline constexpr std::uint16_t kStartColumns = 120;
inline constexpr std::uint16_t kStartRows = 32;
inline constexpr std::string_view kLocalTerminalExitedText = "本地终端已退出";
inline constexpr std::size_t kPtyReadChunk = 64 * 1024;

struct TerminalSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

// Each count cut to its low 16 bits and read as a signed 16-bit number;
// columns below 21 become 20, rows below 6 become 5.
TerminalSize clamp_terminal_size(std::uint32_t columns, std::uint32_t rows);

struct StartedPty {
  platform::PtyProcess process;
  platform::PtyOutput output;
};

// Starts the shell of the kind at 120 by 32, with TERM=xterm-256color, in
// USERPROFILE, else HOME, else the current directory. A program that cannot
// be started fails here, with nothing left open.
AppResult<StartedPty> start_pseudo_console(LocalShell shell);

// The running shell behind one lock, which orders its input, resizes and
// close.
class PtyHandles {
 public:
  explicit PtyHandles(platform::PtyProcess process) : process_(std::move(process)) {}

  // SessionNotFound once closed; Io "写入本地终端失败" when the write fails.
  AppResult<void> write_input(std::string_view bytes);
  // Nothing once closed; Io "调整本地终端尺寸失败: <code>" when refused.
  AppResult<void> resize(TerminalSize size);
  // At most once: ends the shell's output and its process group.
  void close();

 private:
  std::mutex mutex_;
  platform::PtyProcess process_;
  bool closed_ = false;
};

// Reader thread body: one output message per read of at most
// kPtyReadChunk bytes, then "closed" with "本地终端已退出" once the output
// ends.
void read_pty_output(platform::PtyOutput output, std::shared_ptr<TerminalOutputSink> sink);

}  // namespace velkanter::local_pty
