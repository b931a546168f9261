#include "app/shell_window.hpp"

#include "app/shell_script.hpp"

namespace velkanter::app {
namespace {

// The band along the window's border that resizes it.
constexpr int kResizeBorder = 6;

std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  const bool left = x < kResizeBorder;
  const bool right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder;
  const bool bottom = y >= height - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
  }
  return "default";
}

json::Json position_json(GtkWidget* widget, double x, double y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return json::Json{{"x", static_cast<int>(x * scale)}, {"y", static_cast<int>(y * scale)}};
}

}  // namespace

bool DesktopShell::MainWindow::resizable_now() const {
  if (window == nullptr) return false;
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr) return false;
  const GdkWindowState window_state = gdk_window_get_state(native);
  return (window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
}

gboolean DesktopShell::MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const auto edge = self->resizable_now() ? edge_at(widget, event->x, event->y) : std::nullopt;
  GdkWindow* native = gtk_widget_get_window(widget);
  if (edge) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(native),
                                                 cursor_name(*edge));
    gdk_window_set_cursor(native, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    self->at_edge = true;
    return TRUE;
  }
  if (self->at_edge) {
    gdk_window_set_cursor(native, nullptr);
    self->at_edge = false;
  }
  return FALSE;
}

gboolean DesktopShell::MainWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  const auto edge = self->resizable_now() ? edge_at(widget, event->x, event->y) : std::nullopt;
  if (edge) {
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window), *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }
  self->press_button = event->button;
  self->press_root_x = event->x_root;
  self->press_root_y = event->y_root;
  self->press_time = event->time;
  return FALSE;
}

// --- drag and drop -------------------------------------------------------

void DesktopShell::MainWindow::emit_drag(const char* type, bool with_paths) {
  json::Json payload = json::Json::object();
  payload["type"] = type;
  if (with_paths) payload["paths"] = drag_paths;
  if (std::string_view(type) != "leave") payload["position"] = drag_position;
  owner->emit(kDragDropEvent, std::move(payload));
}

gboolean DesktopShell::MainWindow::on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint,
                               gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->leave_pending = false;
  self->drag_position = position_json(widget, x, y);
  if (!self->dragging_files) {
    // "enter" waits for the paths, which come with the drag data.
    self->dragging_files = true;
    self->drag_paths.clear();
  } else if (!self->drag_paths.empty()) {
    self->emit_drag("over", false);
  }
  return FALSE;
}

void DesktopShell::MainWindow::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // GTK also leaves right before a drop; only a leave not followed by a
  // drop is one for the page.
  self->leave_pending = true;
  g_idle_add(
      [](gpointer raw) -> gboolean {
        auto* host = static_cast<MainWindow*>(raw);
        if (host->leave_pending && !host->drop_pending && host->dragging_files) {
          host->dragging_files = false;
          host->emit_drag("leave", false);
        }
        host->leave_pending = false;
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean DesktopShell::MainWindow::on_drag_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint,
                             gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->drag_position = position_json(widget, x, y);
  self->drop_pending = true;
  if (!self->drag_paths.empty()) self->finish_drop();
  return FALSE;
}

void DesktopShell::MainWindow::finish_drop() {
  emit_drag("drop", true);
  drop_pending = false;
  dragging_files = false;
  drag_paths.clear();
}

void DesktopShell::MainWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection,
                         guint, guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;
  const bool first = self->drag_paths.empty();
  self->drag_paths.clear();
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      self->drag_paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (self->drag_paths.empty()) return;
  if (first && self->dragging_files) self->emit_drag("enter", true);
  if (self->drop_pending) self->finish_drop();
}

void DesktopShell::MainWindow::start_dragging() {
  if (window == nullptr || press_button == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press_button),
                             static_cast<gint>(press_root_x), static_cast<gint>(press_root_y),
                             press_time);
}

}  // namespace velkanter::app
