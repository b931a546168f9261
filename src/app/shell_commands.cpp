#include "app/shell_commands.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "platform/unicode.hpp"
#include "store/workbench.hpp"

namespace velkanter::app {

TrayTexts tray_texts(std::string_view language) {
  std::string folded = platform::trim_white_space(language);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded.rfind("en", 0) == 0) return {"Show Velkanter", "Quit Velkanter"};
  return {"显示 Velkanter", "退出 Velkanter"};
}

CloseAction close_action_from(std::string_view setting) {
  if (setting == "tray") return CloseAction::HideToTray;
  if (setting == "exit") return CloseAction::Close;
  return CloseAction::Ask;
}

CloseAction read_close_action(const std::filesystem::path& workbench_path) {
  auto loaded = store::load_workbench(workbench_path);
  if (!loaded) return CloseAction::Ask;
  return close_action_from(loaded->settings.close_action);
}

namespace commands {

std::string app_version() { return std::string(kAppVersion); }

void sync_tray_language(std::string language, AppState& state) {
  const TrayTexts texts = tray_texts(language);
  state.tray_menu.with([&](std::optional<TrayMenuItems>& items) {
    if (!items) return;
    if (items->show) items->show->set_text(texts.show);
    if (items->quit) items->quit->set_text(texts.quit);
  });
}

}  // namespace commands
}  // namespace velkanter::app
