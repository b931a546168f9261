#pragma once
// The window and tray side of the shell that needs no toolkit: the tray texts
// by language, the close policy, and the bodies of app_version and
// sync_tray_language.

#include <filesystem>
#include <string>
#include <string_view>

namespace velkanter::app {

class AppState;

struct TrayTexts {
  std::string show;
  std::string quit;

  bool operator==(const TrayTexts&) const = default;
};

// English when the trimmed, ASCII-lower-cased language begins with "en".
TrayTexts tray_texts(std::string_view language);

enum class CloseAction { HideToTray, Close, Ask };

// "tray" and "exit" act, compared exactly; every other text asks.
CloseAction close_action_from(std::string_view setting);

// Reads workbench.json anew; a file that cannot be read asks.
CloseAction read_close_action(const std::filesystem::path& workbench_path);

namespace commands {

// The package version, "1.3.3".
std::string app_version();

// Sets the tray item texts for the language; nothing when there is no tray.
void sync_tray_language(std::string language, AppState& state);

}  // namespace commands
}  // namespace velkanter::app
