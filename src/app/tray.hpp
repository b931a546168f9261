#pragma once
// The tray icon "main-tray" with its two items, over the desktop's status
// notifier (libayatana-appindicator). Without a tray host the icon is simply
// not shown. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/tray_menu_item.hpp"

namespace velkanter::app {

struct TrayHandlers {
  std::function<void()> show;  // "tray-show"
  std::function<void()> quit;  // "tray-quit"
};

class TrayIcon {
 public:
  // Builds the icon with the texts of `language`; the items are handed out
  // for the state's tray_menu.
  static std::unique_ptr<TrayIcon> create(const std::optional<WindowIcon>& icon,
                                          const std::string& language, TrayHandlers handlers);
  ~TrayIcon();

  TrayMenuItems items() const;

  struct Parts;

 private:
  explicit TrayIcon(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// Which tray menu item an id names; other ids do nothing.
enum class TrayMenuChoice { Show, Quit, None };
TrayMenuChoice tray_menu_choice(std::string_view id);

}  // namespace velkanter::app
