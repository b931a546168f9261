#pragma once
// A tray menu item whose text can change after the tray exists. The shell
// implements it over its menu; the state keeps the pair without knowing the
// toolkit. Texts are set on the UI thread only.

#include <memory>
#include <string>
#include <string_view>

namespace velkanter::app {

class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual void set_text(std::string_view text) = 0;
  virtual std::string text() const = 0;
};

// The tray's show ("tray-show") and quit ("tray-quit") items.
struct TrayMenuItems {
  std::shared_ptr<TrayMenuItem> show;
  std::shared_ptr<TrayMenuItem> quit;
};

}  // namespace velkanter::app
