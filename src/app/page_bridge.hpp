#pragma once
// Calls from the page: the message the script interface sends, the envelope
// it gets back, and the routing of a call either to the shell's own
// operations ("plugin:<set>|<command>", admitted by the grants and run by the
// rows of app/shell_command_table) or to the command dispatcher. Toolkit-free; the window supplies ShellServices.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/answer.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/json.hpp"
#include "updater/updater.hpp"

namespace velkanter::app {

class AppState;

struct PageMessage {
  std::string command;
  json::Json arguments;  // an object; absent arguments become {}
};

// {"cmd": text, "args": any}; a message of another form is refused.
Result<PageMessage, std::string> parse_page_message(std::string_view text);

// {"ok":true,"value":...} or {"ok":false,"error":...}: the error keeps its
// JSON form (a text, or the host-key object).
std::string reply_envelope(bool success, const json::Json& value);

// The page's own origin; commands are taken only from a document there.
inline constexpr std::string_view kPageScheme = "velkanter";
inline constexpr std::string_view kPageOrigin = "velkanter://app";
inline constexpr std::string_view kPageUrl = "velkanter://app/index.html";

// Whether the address lies at the page's origin (scheme and host exactly).
bool is_page_origin(std::string_view uri);

// "plugin:window|minimize" -> {"window", "minimize"}; none for other names.
std::optional<std::pair<std::string, std::string>> split_shell_command(std::string_view name);

// The file dialogs' options as the page gives them.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};
FileDialogOptions read_file_dialog_options(const json::Json& arguments);

// What the page may ask of the shell beyond the commands; the window
// implements it on the UI thread.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_visible() = 0;
  virtual bool is_focused() = 0;
  // A close request, handled by the close policy like any other.
  virtual void request_close() = 0;
  virtual void start_dragging() = 0;
  virtual double scale_factor() = 0;
  // Answer with a path, a list of paths, or null when cancelled.
  virtual void open_dialog(FileDialogOptions options, Answer answer) = 0;
  virtual void save_dialog(FileDialogOptions options, Answer answer) = 0;
  virtual void message_dialog(std::string title, std::string message, Answer answer) = 0;
  // A new document declared itself ready for events.
  virtual void page_ready() = 0;
  // The page's terminal widget has taken this many bytes of a session's
  // output.
  virtual void output_shown(const std::string& session_id, std::uint64_t bytes) = 0;
  virtual void listen(std::string event, std::uint64_t id) = 0;
  virtual void unlisten(const std::string& event, std::uint64_t id) = 0;
  virtual void restart() = 0;
  // The updater service; none where the shell has no updater.
  virtual std::shared_ptr<updater::Updater> updater() { return nullptr; }
};

// Test hooks the shell offers only under automation: commands named
// "plugin:velkanter-test|...".
class AutomationHooks {
 public:
  virtual ~AutomationHooks() = default;
  virtual bool handle(std::string_view command, const json::Json& arguments, Answer& answer) = 0;
};

// Runs one page call and answers it exactly once through `answer`.
void route_page_call(PageMessage message, Answer answer, ShellServices& services,
                     AppHandle& handle, AppState* state, AutomationHooks* automation);

}  // namespace velkanter::app
