/*
 * Builds the GTK main window and decides how it closes and how the main loop ends. A close from
 * the window manager and one asked for through request_close both pass through
 * handle_close_request, which reads the stored close action and may hide the window, ask the page
 * or let the close go on. A close that goes on destroys the window, and on_destroy then clears the
 * shared pointers and ends the loop through quit_loop. The window queries test those pointers, so
 * they still answer after the window is gone.
 */
#include "app/shell_window.hpp"

#include <cstdio>

#include "app/app_state.hpp"
#include "app/shell_commands.hpp"

namespace velkanter::app {

void run_on_ui(std::function<void()> work) {
  // The function moves to the heap because the GLib callback takes a plain pointer and may run
  // after this call has returned. The destroy notify at the end deletes it, so the callback itself
  // must not.
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void DesktopShell::MainWindow::build_window() {
  // The window has to exist before the icon and background steps below, which both act on it. The
  // signal handlers get this object as a raw pointer, so it must outlive the window.
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), context.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  gtk_window_set_decorated(GTK_WINDOW(window), context.window.decorations ? TRUE : FALSE);
  GdkGeometry hints{};
  hints.min_width = context.window.min_width;
  hints.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon();
  paint_background();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

void DesktopShell::MainWindow::set_window_icon() {
  if (!context.default_icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  // The pixbuf belongs to the loader. The window takes its own reference in gtk_window_set_icon,
  // so the loader can be released at the end.
  const auto& png = context.default_icon->png;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

GdkRGBA DesktopShell::MainWindow::background() const {
  // Dividing by 255.0 keeps the fraction that integer division would drop: a component of 51
  // becomes 0.2. Alpha is fixed at opaque.
  return GdkRGBA{context.window.background_red / 255.0, context.window.background_green / 255.0,
                 context.window.background_blue / 255.0, 1.0};
}

void DesktopShell::MainWindow::paint_background() {
  char css[96];
  // Components of 18, 52 and 86 give #123456. The provider is added to this window's own style
  // context, which keeps a reference, so the local one is dropped below.
  std::snprintf(css, sizeof css, "window { background-color: #%02X%02X%02X; }",
                context.window.background_red, context.window.background_green,
                context.window.background_blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Answers whether the close is stopped.
bool DesktopShell::MainWindow::handle_close_request() {
  // The action is read at each close request, so a changed setting counts from the next one. A
  // value outside the three cases falls through to the last return and keeps the window open.
  switch (read_close_action(state->workbench_path)) {
    case CloseAction::HideToTray:
      gtk_widget_hide(window);
      return true;
    case CloseAction::Close:
      return false;
    case CloseAction::Ask:
      // The window may be hidden or minimized when the question comes up, so it is brought back
      // before the page hears of the event.
      gtk_widget_show(window);
      gtk_window_deiconify(GTK_WINDOW(window));
      gtk_window_present(GTK_WINDOW(window));
      owner->emit("app-close-requested", nullptr);
      return true;
  }
  return true;
}

gboolean DesktopShell::MainWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // TRUE ends GTK's handling and keeps the window; FALSE lets the default handler destroy it,
  // which leads to on_destroy.
  return static_cast<MainWindow*>(data)->handle_close_request() ? TRUE : FALSE;
}

void DesktopShell::MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_alive = false;
  self->window = nullptr;
  self->view = nullptr;
  // The last window closed: the application ends normally.
  self->quit_loop(self->exit_code);
}

void DesktopShell::MainWindow::quit_loop(int code) {
  exit_code = code;
  // gtk_main_quit needs a running loop, so a code given while none runs is kept in
  // exit_before_loop. Clearing loop_running first means a second call does not quit twice.
  if (loop_running) {
    loop_running = false;
    gtk_main_quit();
  } else {
    exit_before_loop = code;
  }
}

void DesktopShell::MainWindow::minimize() {
  if (window != nullptr) gtk_window_iconify(GTK_WINDOW(window));
}

void DesktopShell::MainWindow::toggle_maximize() {
  if (window == nullptr) return;
  if (is_maximized()) {
    gtk_window_unmaximize(GTK_WINDOW(window));
  } else {
    gtk_window_maximize(GTK_WINDOW(window));
  }
}

GdkWindowState DesktopShell::MainWindow::native_state() const {
  if (window == nullptr) return GdkWindowState(0);
  // A widget has no GdkWindow until it is realized. Until then no state flag is set, so the window
  // counts as neither maximized nor minimized.
  GdkWindow* native = gtk_widget_get_window(window);
  return native == nullptr ? GdkWindowState(0) : gdk_window_get_state(native);
}

bool DesktopShell::MainWindow::is_maximized() { return (native_state() & GDK_WINDOW_STATE_MAXIMIZED) != 0; }

bool DesktopShell::MainWindow::is_minimized() { return (native_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }

bool DesktopShell::MainWindow::is_visible() { return window != nullptr && gtk_widget_get_visible(window); }

bool DesktopShell::MainWindow::is_focused() {
  return window != nullptr && gtk_window_is_active(GTK_WINDOW(window));
}

double DesktopShell::MainWindow::scale_factor() {
  return window == nullptr ? 1.0 : gtk_widget_get_scale_factor(window);
}

void DesktopShell::MainWindow::request_close() {
  if (window == nullptr || handle_close_request()) return;
  // Not from inside the view's own message handler: the view goes with
  // the window.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        // gtk_widget_destroy raises no delete-event, so the close action is not consulted a second
        // time. The window is tested again because it may have gone before the idle callback ran.
        if (self->window != nullptr) gtk_widget_destroy(self->window);
        return G_SOURCE_REMOVE;
      },
      this);
}

void DesktopShell::MainWindow::restart() {
  // The loop ends with code 0, as on a quit from the tray; restart_wanted is what tells the two
  // apart.
  restart_wanted = true;
  quit_loop(0);
}

void DesktopShell::MainWindow::setup_app() {
  // The frame needs no styling here: an undecorated GTK window has neither
  // border nor caption to colour.
  tray = TrayIcon::create(context.default_icon, options.language,
                          TrayHandlers{[this] { owner->show_main_window(); },
                                       [this] { quit_loop(0); }});
  state->tray_menu.with([&](std::optional<TrayMenuItems>& items) { items = tray->items(); });
  if (options.on_ready) options.on_ready(*owner);
}

}  // namespace velkanter::app
