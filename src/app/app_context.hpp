#pragma once
// The fixed configuration the shell starts with: identity, the main window,
// the page's policy and its assets, the updater's settings and the default
// window icon. Built once at start-up on a thread of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velkanter::app {

inline constexpr std::string_view kProductName = "Velkanter";
inline constexpr std::string_view kAppVersion = "1.3.3";
inline constexpr std::string_view kAppIdentifier = "com.velkanter.workbench";
inline constexpr std::string_view kAppDescription = "A local-first remote operations workbench";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = std::string(kProductName);
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 680;
  bool decorations = false;
  bool drag_drop_enabled = true;
  // #090D0F, opaque.
  std::uint8_t background_red = 0x09;
  std::uint8_t background_green = 0x0D;
  std::uint8_t background_blue = 0x0F;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::string png;  // the icon file as it is embedded
};

// The updater service's settings: the one release manifest address and the
// public key that signs the releases (the base64 text of its minisign key
// file). Both are set when the program is built; an empty key refuses every
// download.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;
};

struct AppContext {
  WindowConfig window;
  std::string policy;
  UpdaterConfig updater;
  std::optional<WindowIcon> default_icon;
};

UpdaterConfig builtin_updater_config();

// The page's icon from the embedded assets; none when the table holds no PNG
// (the placeholder page's icon counts too).
std::optional<WindowIcon> embedded_window_icon();

AppContext build_app_context();

// Runs build_app_context on a new thread with an 8 MiB stack and waits for it.
// The failure text is the start-up's stop message.
Result<AppContext, std::string> build_app_context_on_own_thread();

}  // namespace velkanter::app
