#include "local_pty/bridge_entry.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "local_pty/bridge_frame.hpp"
#include "local_pty/elevated_terminal.hpp"
#include "local_pty/pty_terminal.hpp"
#include "platform/unix_pipe.hpp"

namespace velkanter::local_pty {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kOpenBudget = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

// The "-out" socket, shared by the start-up failure report and the pump;
// the lock keeps their frames apart.
struct BridgeWriter {
  explicit BridgeWriter(platform::UniqueFd socket) : fd(std::move(socket)) {}
  std::mutex mutex;
  platform::UniqueFd fd;

  void write(std::uint8_t kind, std::string_view payload) {
    std::lock_guard lock(mutex);
    (void)bridge::write_frame(fd.get(), kind, payload);
  }
};

// Only the process that started us may drive the shell we serve: a listener
// of anyone else is refused like a missing one.
AppResult<platform::UniqueFd> open_bridge_pipe(const std::filesystem::path& path) {
  const auto first_attempt = Clock::now();
  for (;;) {
    std::error_code last_error;
    auto socket = platform::connect_unix(path);
    if (socket) {
      const auto peer = platform::peer_credentials(socket->get());
      if (peer && peer->pid == ::getppid()) return std::move(*socket);
      last_error = peer ? std::error_code(EPERM, std::generic_category()) : peer.error();
    } else {
      last_error = socket.error();
    }
    if (Clock::now() - first_attempt >= kOpenBudget) {
      return fail(AppError::io("无法连接终端管道 " + path.string() + "：" + os_error_text(last_error)));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

void pump_bridge_console(std::shared_ptr<BridgeWriter> writer, platform::PtyOutput output) {
  std::byte buffer[bridge::kOutputChunk];
  for (;;) {
    const auto got = output.read(buffer);
    if (!got || *got == 0) break;
    writer->write(bridge::kOutputFrame, {reinterpret_cast<const char*>(buffer), *got});
  }
  output = {};
  writer->write(bridge::kExitFrame, kElevatedExitedText);
}

// Until a close frame, the end of "-in", an unreadable frame or a failed
// input write.
void serve_frames(int from_main, PtyHandles& console) {
  for (;;) {
    auto frame = bridge::read_frame(from_main);
    if (!frame || !*frame) return;
    const bridge::Frame& current = **frame;
    switch (current.kind) {
      case bridge::kInputFrame:
        if (!console.write_input(current.payload)) return;
        break;
      case bridge::kResizeFrame:
        if (const auto size = bridge::parse_resize(current.payload)) {
          (void)console.resize(clamp_terminal_size(size->first, size->second));
        }
        break;
      case bridge::kCloseFrame: return;
      default: break;
    }
  }
}

}  // namespace

AppResult<void> run_pty_bridge(const std::string& pipe_id, LocalShell shell) {
  auto directory = platform::bridge_socket_directory(false);
  if (!directory) return fail(AppError::io(os_error_text(directory.error())));
  auto to_main = open_bridge_pipe(*directory / bridge_socket_name(pipe_id, "out"));
  if (!to_main) return fail(std::move(to_main).error());
  auto from_main = open_bridge_pipe(*directory / bridge_socket_name(pipe_id, "in"));
  if (!from_main) return fail(std::move(from_main).error());
  auto writer = std::make_shared<BridgeWriter>(std::move(*to_main));

  auto started = start_pseudo_console(shell);
  if (!started) {
    writer->write(bridge::kExitFrame, display_app_error(started.error()));
    return fail(std::move(started).error());
  }
  PtyHandles console(std::move(started->process));
  std::thread(pump_bridge_console, writer, std::move(started->output)).detach();
  writer.reset();

  serve_frames(from_main->get(), console);
  console.close();
  return {};
}

}  // namespace velkanter::local_pty
