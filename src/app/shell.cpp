#include "app/shell.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/app_state.hpp"
#include "app/assets.hpp"
#include "app/event_queue.hpp"
#include "app/page_bridge.hpp"
#include "app/shell_commands.hpp"
#include "app/shell_script.hpp"
#include "app/tray.hpp"
#include "app/updater_commands.hpp"

namespace velkanter {
namespace {

// How long a delivery waits for a frame that does not come (a window that
// is mapped but iconified may draw none).
constexpr guint kFrameBackstopMilliseconds = 100;
// The band along the window's border that resizes it.
constexpr int kResizeBorder = 6;

// Runs `work` on the UI thread: at once when called there, else queued.
void run_on_ui(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A page call waiting for its answer: the reply object and the script
// context it answers into, both kept alive until then.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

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

struct DesktopShell::Parts final : public ShellServices, public AutomationHooks, public PageScripts {
  DesktopShell* owner = nullptr;
  AppContext context;
  AppState* state = nullptr;
  ShellOptions options;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::unique_ptr<TrayIcon> tray;

  std::atomic<bool> window_alive{false};
  int exit_code = 0;
  bool loop_running = false;
  bool restart_wanted = false;
  std::shared_ptr<updater::Updater> updater_service;
  std::optional<int> exit_before_loop;

  // Events: filled from any thread, flushed on the UI thread.
  std::unique_ptr<EventQueue> events;
  EventListeners listeners;
  std::unique_ptr<EventDelivery> delivery;
  std::function<void()> next_frame;
  guint frame_tick = 0;
  guint frame_backstop = 0;
  // Under automation only: every call the page made, in arrival order, so
  // that a test can check the page's start-up order. Touched on the UI
  // thread only.
  json::Json recorded_calls = json::Json::array();

  // The last primary press on the page, for a move started by the page.
  guint press_button = 0;
  double press_root_x = 0;
  double press_root_y = 0;
  guint32 press_time = 0;
  bool at_edge = false;

  // File drag-and-drop as the page sees it.
  bool dragging_files = false;
  bool drop_pending = false;
  bool leave_pending = false;
  std::vector<std::string> drag_paths;
  json::Json drag_position;

  // --- window and page ---------------------------------------------------

  void build_window() {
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

  void set_window_icon() {
    if (!context.default_icon) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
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

  GdkRGBA background() const {
    return GdkRGBA{context.window.background_red / 255.0, context.window.background_green / 255.0,
                   context.window.background_blue / 255.0, 1.0};
  }

  void paint_background() {
    char css[96];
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

  void build_web_context() {
    web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(),
                                           &on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kPageScheme).c_str());
    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  void build_view() {
    content = webkit_user_content_manager_new();
    const std::string script = shell_script(options.automation);
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    const std::string handler(kShellMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content,
                                                                           handler.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content,
                                        "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    const GdkRGBA color = background();
    webkit_web_view_set_background_color(view, &color);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    if (context.window.drag_drop_enabled) {
      g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
      g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
      g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
      g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }

  void load_page() { webkit_web_view_load_uri(view, std::string(kPageUrl).c_str()); }

  // --- asset serving ---------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string key = asset_key_for_path(webkit_uri_scheme_request_get_path(request));
    const std::optional<std::string> body = read_asset(key);
    if (!body) {
      GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                  "%s not found", key.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    const std::string content_type(content_type_for(key));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // These headers replace all others, so the content type goes in again:
    // under nosniff a script without it is refused.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(kPageOrigin).c_str());
    if (content_type.rfind("text/html", 0) == 0) {
      soup_message_headers_append(headers, "Content-Security-Policy", page_policy(key).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- navigation ------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri == nullptr ? "" : uri;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_origin(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Off the app origin, or a new window: never inside the program. A link
    // the user clicked to the web goes to the desktop's own handler.
    const bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if (clicked && (target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0)) {
      g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Parts*>(data);
    if (event != WEBKIT_LOAD_STARTED) return;
    // A new document: the old one's listeners are gone, and it cannot take
    // events until its script interface says so.
    self->delivery->page_gone();
    self->listeners.clear();
  }

  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                  gpointer data) {
    auto* self = static_cast<Parts*>(data);
    self->delivery->page_gone();
    self->listeners.clear();
    webkit_web_view_reload(view);
  }

  // --- commands from the page --------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Parts*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The reply moves on with the answer, so that its last reference, and
    // with it the release of the WebKit objects, is dropped on the UI thread.
    Answer answer([pending](bool success, json::Json result) mutable {
      std::string envelope = reply_envelope(success, result);
      run_on_ui([reply = std::move(pending), envelope = std::move(envelope)] {
        reply->answer(envelope);
      });
    });
    const char* uri = webkit_web_view_get_uri(self->view);
    if (uri == nullptr || !is_page_origin(uri) || !jsc_value_is_string(value)) {
      answer.reject(std::string("commands are accepted only from the application's own page"));
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    auto message = parse_page_message(text);
    g_free(text);
    if (!message) {
      answer.reject(message.error());
      return TRUE;
    }
    if (self->options.automation) self->record_call(*message);
    route_page_call(std::move(*message), std::move(answer), *self, *self->owner, self->state,
                    self->options.automation ? self : nullptr);
    return TRUE;
  }

  // --- events to the page ------------------------------------------------

  // The batch travels as a string argument of one fixed function, parsed
  // as JSON in the page: the function is compiled once, and no script
  // source as long as the batch is parsed or kept per delivery.
  void send_batch(std::string batch_json, std::function<void()> done) override {
    if (view == nullptr) {
      done();
      return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "batch",
                          g_variant_new_take_string(g_strndup(batch_json.data(), batch_json.size())));
    auto* pending = new std::function<void()>(std::move(done));
    static constexpr char kDeliverBody[] = "window.__velkanter.deliver(JSON.parse(batch));";
    // The view only reads the arguments: a floating reference handed to it
    // would never be released, and with it every batch's text.
    GVariant* owned = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, owned, nullptr, nullptr,
                                                   nullptr, &on_batch_done, pending);
    g_variant_unref(owned);
  }

  static void on_batch_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value != nullptr) g_object_unref(value);
    (*done)();
  }

  // The frame clock paces deliveries while one follows another. A window
  // that is hidden (in the tray) or iconified draws no frames, so a short
  // timer stands in: at once when the view is not mapped, else as a backstop
  // behind the tick.
  void at_next_frame(std::function<void()> frame) override {
    next_frame = std::move(frame);
    GtkWidget* widget = view == nullptr ? nullptr : GTK_WIDGET(view);
    const bool mapped = widget != nullptr && gtk_widget_get_mapped(widget);
    if (mapped && frame_tick == 0) {
      frame_tick = gtk_widget_add_tick_callback(widget, &on_frame_tick, this, nullptr);
    }
    if (frame_backstop == 0) {
      frame_backstop = mapped ? g_timeout_add(kFrameBackstopMilliseconds, &on_frame_backstop, this)
                              : g_idle_add(&on_frame_backstop, this);
    }
  }

  static gboolean on_frame_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<Parts*>(data);
    self->frame_tick = 0;
    self->run_next_frame();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_frame_backstop(gpointer data) {
    auto* self = static_cast<Parts*>(data);
    self->frame_backstop = 0;
    self->run_next_frame();
    return G_SOURCE_REMOVE;
  }

  void run_next_frame() {
    if (frame_tick != 0 && view != nullptr) gtk_widget_remove_tick_callback(GTK_WIDGET(view), frame_tick);
    frame_tick = 0;
    if (frame_backstop != 0) g_source_remove(frame_backstop);
    frame_backstop = 0;
    if (auto frame = std::move(next_frame)) {
      next_frame = nullptr;
      frame();
    }
  }

  // --- close handling --------------------------------------------------------

  // Answers whether the close is stopped.
  bool handle_close_request() {
    switch (read_close_action(state->workbench_path)) {
      case CloseAction::HideToTray:
        gtk_widget_hide(window);
        return true;
      case CloseAction::Close:
        return false;
      case CloseAction::Ask:
        gtk_widget_show(window);
        gtk_window_deiconify(GTK_WINDOW(window));
        gtk_window_present(GTK_WINDOW(window));
        owner->emit("app-close-requested", nullptr);
        return true;
    }
    return true;
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return static_cast<Parts*>(data)->handle_close_request() ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Parts*>(data);
    self->window_alive = false;
    self->window = nullptr;
    self->view = nullptr;
    // The last window closed: the application ends normally.
    self->quit_loop(self->exit_code);
  }

  void quit_loop(int code) {
    exit_code = code;
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    } else {
      exit_before_loop = code;
    }
  }

  // --- window edges and moves ------------------------------------------------

  bool resizable_now() const {
    if (window == nullptr) return false;
    GdkWindow* native = gtk_widget_get_window(window);
    if (native == nullptr) return false;
    const GdkWindowState window_state = gdk_window_get_state(native);
    return (window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  }

  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<Parts*>(data);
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

  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Parts*>(data);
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

  void emit_drag(const char* type, bool with_paths) {
    json::Json payload = json::Json::object();
    payload["type"] = type;
    if (with_paths) payload["paths"] = drag_paths;
    if (std::string_view(type) != "leave") payload["position"] = drag_position;
    owner->emit(kDragDropEvent, std::move(payload));
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint,
                                 gpointer data) {
    auto* self = static_cast<Parts*>(data);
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

  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Parts*>(data);
    // GTK also leaves right before a drop; only a leave not followed by a
    // drop is one for the page.
    self->leave_pending = true;
    g_idle_add(
        [](gpointer raw) -> gboolean {
          auto* parts = static_cast<Parts*>(raw);
          if (parts->leave_pending && !parts->drop_pending && parts->dragging_files) {
            parts->dragging_files = false;
            parts->emit_drag("leave", false);
          }
          parts->leave_pending = false;
          return G_SOURCE_REMOVE;
        },
        self);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint,
                               gpointer data) {
    auto* self = static_cast<Parts*>(data);
    self->drag_position = position_json(widget, x, y);
    self->drop_pending = true;
    if (!self->drag_paths.empty()) self->finish_drop();
    return FALSE;
  }

  void finish_drop() {
    emit_drag("drop", true);
    drop_pending = false;
    dragging_files = false;
    drag_paths.clear();
  }

  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection,
                           guint, guint, gpointer data) {
    auto* self = static_cast<Parts*>(data);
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

  // --- automation ------------------------------------------------------------

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 1, 3, 3);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Parts*>(data)->view;
  }

  void record_call(const PageMessage& message) {
    if (message.command.rfind("plugin:velkanter-test|", 0) == 0) return;
    json::Json entry{{"cmd", message.command}};
    const auto event = message.arguments.find("event");
    if (event != message.arguments.end() && event->is_string()) entry["event"] = *event;
    recorded_calls.push_back(std::move(entry));
  }

  bool handle(std::string_view command, const json::Json& arguments, Answer& answer) override {
    if (command == "calls") {
      // The calls recorded so far; {"clear": true} also starts a new record.
      answer.succeed(recorded_calls);
      if (arguments.is_object() && arguments.value("clear", false) == true) {
        recorded_calls = json::Json::array();
      }
      return true;
    }
    if (command == "emit_burst") {
      // Floods the page from a worker thread, as a busy session would.
      const std::string event = arguments.value("event", std::string("velkanter-test-burst"));
      const std::uint64_t count = arguments.value("count", std::uint64_t{0});
      DesktopShell* shell = owner;
      std::thread([shell, event, count] {
        for (std::uint64_t i = 0; i < count; ++i) shell->emit(event, json::Json{{"seq", i}});
      }).detach();
      answer.succeed(nullptr);
      return true;
    }
    if (command == "close_request") {
      // What the window manager's close button does.
      answer.succeed(handle_close_request());
      return true;
    }
    if (command == "show_window") {
      owner->show_main_window();
      answer.succeed(nullptr);
      return true;
    }
    if (command == "tray_texts") {
      // The texts the tray menu shows now; null without a tray.
      if (!tray) {
        answer.succeed(nullptr);
        return true;
      }
      const TrayMenuItems items = tray->items();
      answer.succeed(json::Json{{"show", items.show ? items.show->text() : std::string()},
                                {"quit", items.quit ? items.quit->text() : std::string()}});
      return true;
    }
    if (command == "window_state") {
      answer.succeed(json::Json{{"visible", is_visible()},
                                {"minimized", is_minimized()},
                                {"maximized", is_maximized()},
                                {"width", window ? gtk_widget_get_allocated_width(window) : 0},
                                {"height", window ? gtk_widget_get_allocated_height(window) : 0}});
      return true;
    }
    return false;
  }

  // --- ShellServices -----------------------------------------------------------

  void minimize() override {
    if (window != nullptr) gtk_window_iconify(GTK_WINDOW(window));
  }
  void toggle_maximize() override {
    if (window == nullptr) return;
    if (is_maximized()) {
      gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
      gtk_window_maximize(GTK_WINDOW(window));
    }
  }
  GdkWindowState native_state() const {
    if (window == nullptr) return GdkWindowState(0);
    GdkWindow* native = gtk_widget_get_window(window);
    return native == nullptr ? GdkWindowState(0) : gdk_window_get_state(native);
  }
  bool is_maximized() override { return (native_state() & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
  bool is_minimized() override { return (native_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  bool is_visible() override { return window != nullptr && gtk_widget_get_visible(window); }
  bool is_focused() override {
    return window != nullptr && gtk_window_is_active(GTK_WINDOW(window));
  }
  double scale_factor() override {
    return window == nullptr ? 1.0 : gtk_widget_get_scale_factor(window);
  }
  void request_close() override {
    if (window == nullptr || handle_close_request()) return;
    // Not from inside the view's own message handler: the view goes with
    // the window.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Parts*>(data);
          if (self->window != nullptr) gtk_widget_destroy(self->window);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void start_dragging() override {
    if (window == nullptr || press_button == 0) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press_button),
                               static_cast<gint>(press_root_x), static_cast<gint>(press_root_y),
                               press_time);
  }
  void open_dialog(FileDialogOptions dialog_options, Answer answer) override;
  void save_dialog(FileDialogOptions dialog_options, Answer answer) override;
  void message_dialog(std::string title, std::string message, Answer answer) override;
  void page_ready() override { delivery->page_ready(); }
  void output_shown(const std::string& session_id, std::uint64_t bytes) override {
    delivery->acknowledged(session_id, bytes);
  }
  void listen(std::string event, std::uint64_t id) override {
    listeners.listen(std::move(event), id);
  }
  void unlisten(const std::string& event, std::uint64_t id) override {
    listeners.unlisten(event, id);
  }
  void restart() override {
    restart_wanted = true;
    quit_loop(0);
  }
  std::shared_ptr<updater::Updater> updater() override { return updater_service; }

  // --- set-up hook -------------------------------------------------------------

  void setup_app() {
    // The frame needs no styling here: an undecorated GTK window has neither
    // border nor caption to colour.
    tray = TrayIcon::create(context.default_icon, options.language,
                            TrayHandlers{[this] { owner->show_main_window(); },
                                         [this] { quit_loop(0); }});
    state->tray_menu.with([&](std::optional<TrayMenuItems>& items) { items = tray->items(); });
    if (options.on_ready) options.on_ready(*owner);
  }
};

namespace {

// A dialog waiting for the user, with the call it answers.
struct OpenDialog {
  GtkFileChooserNative* chooser;
  Answer answer;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    open->answer.succeed(nullptr);
  } else if (open->multiple) {
    json::Json paths = json::Json::array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(files, g_free);
    open->answer.succeed(std::move(paths));
  } else {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    open->answer.succeed(path == nullptr ? json::Json() : json::Json(path));
    g_free(path);
  }
  g_object_unref(open->chooser);
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const DialogFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

void show_file_dialog(GtkWidget* parent, GtkFileChooserAction action,
                      const FileDialogOptions& options, Answer answer) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), parent == nullptr ? nullptr : GTK_WINDOW(parent), action,
      save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(as_chooser, options.multiple && !save ? TRUE : FALSE);
  add_filters(as_chooser, options.filters);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  if (options.default_path) {
    const std::filesystem::path given(*options.default_path);
    if (save) {
      if (given.has_parent_path()) {
        gtk_file_chooser_set_current_folder(as_chooser, given.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(as_chooser, given.filename().c_str());
    } else {
      gtk_file_chooser_set_current_folder(as_chooser, given.c_str());
    }
  }
  auto* open = new OpenDialog{chooser, std::move(answer), options.multiple && !save};
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), open);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void DesktopShell::Parts::open_dialog(FileDialogOptions dialog_options, Answer answer) {
  show_file_dialog(window,
                   dialog_options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN,
                   dialog_options, std::move(answer));
}

void DesktopShell::Parts::save_dialog(FileDialogOptions dialog_options, Answer answer) {
  show_file_dialog(window, GTK_FILE_CHOOSER_ACTION_SAVE, dialog_options, std::move(answer));
}

void DesktopShell::Parts::message_dialog(std::string title, std::string message, Answer answer) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window == nullptr ? nullptr : GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
      GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = new Answer(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer data) {
                     std::unique_ptr<Answer> done(static_cast<Answer*>(data));
                     done->succeed(true);
                     gtk_widget_destroy(GTK_WIDGET(shown));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

bool desktop_available(int* argc, char*** argv) { return gtk_init_check(argc, argv) == TRUE; }

std::unique_ptr<DesktopShell> DesktopShell::create(const AppContext& context, AppState& state,
                                                   ShellOptions options) {
  auto parts = std::make_unique<Parts>();
  parts->context = context;
  parts->updater_service = make_builtin_updater(context.updater);
  parts->state = &state;
  parts->options = std::move(options);
  std::unique_ptr<DesktopShell> shell(new DesktopShell(std::move(parts)));
  Parts& p = *shell->parts_;
  p.owner = shell.get();
  p.events = std::make_unique<EventQueue>(
      [raw = &p] { run_on_ui([raw] { raw->delivery->events_waiting(); }); });
  p.delivery = std::make_unique<EventDelivery>(*p.events, p.listeners, p);
  p.build_window();
  p.build_web_context();
  p.build_view();
  p.window_alive = true;
  // The page's process starts while the window is being shown.
  p.load_page();
  gtk_widget_show_all(p.window);
  return shell;
}

DesktopShell::DesktopShell(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

DesktopShell::~DesktopShell() {
  if (parts_->frame_backstop != 0) g_source_remove(parts_->frame_backstop);
  parts_->tray.reset();
  if (parts_->window != nullptr) {
    GtkWidget* window = parts_->window;
    g_signal_handlers_disconnect_by_data(window, parts_.get());
    parts_->window = nullptr;
    gtk_widget_destroy(window);
  }
  if (parts_->content != nullptr) g_object_unref(parts_->content);
  if (parts_->web_context != nullptr) g_object_unref(parts_->web_context);
}

int DesktopShell::run() {
  Parts& p = *parts_;
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<Parts*>(data)->setup_app();
        return G_SOURCE_REMOVE;
      },
      &p);
  if (p.exit_before_loop) return *p.exit_before_loop;
  p.loop_running = true;
  gtk_main();
  p.loop_running = false;
  return p.exit_code;
}

bool DesktopShell::restart_requested() const { return parts_->restart_wanted; }

std::filesystem::path DesktopShell::restart_program() const {
  // After an update the running image is the replaced file's old inode;
  // the restart starts the installed one.
  if (const auto installed = parts_->updater_service->installed_executable()) return *installed;
  return "/proc/self/exe";
}

void DesktopShell::request_exit(int code) {
  Parts* p = parts_.get();
  run_on_ui([p, code] { p->quit_loop(code); });
}

bool DesktopShell::has_main_window() const { return parts_->window_alive; }

void DesktopShell::hide_main_window() {
  Parts* p = parts_.get();
  run_on_ui([p] {
    if (p->window != nullptr) gtk_widget_hide(p->window);
  });
}

void DesktopShell::show_main_window() {
  Parts* p = parts_.get();
  run_on_ui([p] {
    if (p->window == nullptr) return;
    gtk_widget_show(p->window);
    gtk_window_deiconify(GTK_WINDOW(p->window));
    gtk_window_present(GTK_WINDOW(p->window));
  });
}

void DesktopShell::emit(std::string_view event, json::Json payload) {
  parts_->events->push(event, payload);
}

void DesktopShell::emit_rendered(std::string_view event, std::vector<std::string> payloads,
                                 OutputReceipt receipt) {
  parts_->events->push_rendered(event, payloads, std::move(receipt));
}

}  // namespace velkanter
