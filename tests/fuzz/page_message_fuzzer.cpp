// A message from the page's script, as the shell receives it: the envelope's
// parse, then every command's argument readers, then the shell's own
// operations. The page's commands are only read, never run (their bodies
// touch files and servers); the shell's operations run against stand-ins.
// Every call must be answered exactly once, and the reply must render.

#include <cstddef>
#include <cstdint>

#include "app/dispatch.hpp"
#include "app/page_bridge.hpp"
#include "fuzz_support.hpp"

using namespace velkanter;

namespace {

class NoShell final : public app::ShellServices {
 public:
  void minimize() override {}
  void toggle_maximize() override {}
  bool is_maximized() override { return false; }
  bool is_minimized() override { return false; }
  bool is_visible() override { return true; }
  bool is_focused() override { return true; }
  void request_close() override {}
  void start_dragging() override {}
  double scale_factor() override { return 1.0; }
  void open_dialog(app::FileDialogOptions, Answer answer) override { answer.succeed(nullptr); }
  void save_dialog(app::FileDialogOptions, Answer answer) override { answer.succeed(nullptr); }
  void message_dialog(std::string, std::string, Answer answer) override { answer.succeed(nullptr); }
  void page_ready() override {}
  void output_shown(const std::string&, std::uint64_t) override {}
  void listen(std::string, std::uint64_t) override {}
  void unlisten(const std::string&, std::uint64_t) override {}
  void restart() override {}
};

void read_command_arguments(const app::PageMessage& message, AppHandle& handle) {
  const CommandRow* row = find_row(app::registered_commands(), message.command);
  if (row == nullptr || row->check_arguments == nullptr) return;
  const json::Document arguments = json::Document::from_json(message.arguments);
  const CallContext context{message.command, arguments, handle, nullptr};
  if (auto rejection = row->check_arguments(context)) (void)app::reply_envelope(false, *rejection);
}

void route_shell_call(app::PageMessage message, AppHandle& handle) {
  int answers = 0;
  std::string reply;
  Answer answer([&](bool success, json::Json value) {
    ++answers;
    reply = app::reply_envelope(success, value);
  });
  NoShell shell;
  app::route_page_call(std::move(message), std::move(answer), shell, handle, nullptr, nullptr);
  if (answers != 1) fuzz::property_failed("a shell call was not answered exactly once", reply, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = app::parse_page_message(fuzz::as_text(data, size));
  if (!message) return 0;
  HeadlessAppHandle handle;
  if (app::split_shell_command(message->command)) {
    route_shell_call(std::move(*message), handle);
  } else {
    read_command_arguments(*message, handle);
  }
  return 0;
}
