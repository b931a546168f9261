/*
 * Builds a GTK menu with a show and a quit item, hangs it on an app indicator and sends
 * activations to the caller's handlers. An item carries its id as object data; the activate
 * callback reads it, maps it to a choice and runs the matching handler. Parts owns the menu, the
 * indicator, the handlers and the item wrappers. The signal connections point into it, so its
 * address must stay fixed while items can fire.
 */
#include "app/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>

#include "app/shell_commands.hpp"
#include "platform/files.hpp"

namespace velkanter::app {
namespace {

// Holds its own reference to the widget, so the pointer stays valid for a wrapper that outlives
// the TrayIcon.
class GtkTrayMenuItem final : public TrayMenuItem {
 public:
  explicit GtkTrayMenuItem(GtkWidget* item) : item_(GTK_WIDGET(g_object_ref(item))) {}
  ~GtkTrayMenuItem() override { g_object_unref(item_); }
  void set_text(std::string_view text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item_), std::string(text).c_str());
  }
  std::string text() const override {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item_));
    return label == nullptr ? std::string() : std::string(label);
  }

 private:
  GtkWidget* item_;
};

void on_item_activated(GtkMenuItem* item, gpointer data) {
  auto* handlers = static_cast<TrayHandlers*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tray-id"));
  // An item without the id data counts as the empty id, which maps to None and does nothing.
  switch (tray_menu_choice(id == nullptr ? "" : id)) {
    case TrayMenuChoice::Show: handlers->show(); break;
    case TrayMenuChoice::Quit: handlers->quit(); break;
    case TrayMenuChoice::None: break;
  }
}

GtkWidget* menu_item(const char* id, const std::string& text, TrayHandlers* handlers) {
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  // The item owns this copy of the id and frees it with g_free.
  g_object_set_data_full(G_OBJECT(item), "tray-id", g_strdup(id), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), handlers);
  gtk_widget_show(item);
  return item;
}

// The indicator names its icon by file; the embedded icon is written once
// into a private runtime directory.
std::optional<std::filesystem::path> icon_file(const std::optional<WindowIcon>& icon) {
  if (!icon) return std::nullopt;
  const std::filesystem::path directory =
      std::filesystem::path(g_get_user_runtime_dir()) / ("velkanter-" + std::to_string(getuid()));
  std::error_code code;
  // The error_code overload reports a failure without throwing, so a directory that cannot be made
  // does not stop the tray from being built.
  std::filesystem::create_directories(directory, code);
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all, code);
  const std::filesystem::path file = directory / "velkanter-tray.png";
  if (platform::write_whole_file(file, icon->png, true)) return std::nullopt;
  return file;
}

}  // namespace

struct TrayIcon::Parts {
  TrayHandlers handlers;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::shared_ptr<TrayMenuItem> show;
  std::shared_ptr<TrayMenuItem> quit;
};

TrayMenuChoice tray_menu_choice(std::string_view id) {
  if (id == "tray-show") return TrayMenuChoice::Show;
  if (id == "tray-quit") return TrayMenuChoice::Quit;
  return TrayMenuChoice::None;
}

std::unique_ptr<TrayIcon> TrayIcon::create(const std::optional<WindowIcon>& icon,
                                           const std::string& language, TrayHandlers handlers) {
  auto parts = std::make_unique<Parts>();
  parts->handlers = std::move(handlers);
  const TrayTexts texts = tray_texts(language);

  parts->menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes it ours, to be dropped in the
  // destructor.
  g_object_ref_sink(parts->menu);
  // The handlers' address stays good when parts is moved below: only the unique_ptr moves, not the
  // Parts it owns.
  GtkWidget* show = menu_item("tray-show", texts.show, &parts->handlers);
  GtkWidget* quit = menu_item("tray-quit", texts.quit, &parts->handlers);
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), quit);
  parts->show = std::make_shared<GtkTrayMenuItem>(show);
  parts->quit = std::make_shared<GtkTrayMenuItem>(quit);

  const auto file = icon_file(icon);
  // Without an icon file the indicator is still created, with an empty icon name.
  parts->indicator = app_indicator_new("main-tray", file ? file->c_str() : "",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(parts->indicator, "Velkanter");
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  // The show item doubles as the icon's own activation (a middle click on
  // most hosts), since a left click opens the menu here.
  app_indicator_set_secondary_activate_target(parts->indicator, show);
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(parts)));
}

TrayIcon::TrayIcon(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

TrayIcon::~TrayIcon() {
  // These are raw pointers, so their references must be dropped by hand before parts_ is freed.
  if (parts_->indicator != nullptr) g_object_unref(parts_->indicator);
  if (parts_->menu != nullptr) g_object_unref(parts_->menu);
}

TrayMenuItems TrayIcon::items() const { return {parts_->show, parts_->quit}; }

}  // namespace velkanter::app
