#include "app/shell_window.hpp"

#include <jsc/jsc.h>

#include "app/assets.hpp"
#include "app/shell_script.hpp"

namespace velkanter::app {
namespace {

// How long a delivery waits for a frame that does not come (a window that
// is mapped but iconified may draw none).
constexpr guint kFrameBackstopMilliseconds = 100;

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

}  // namespace

void DesktopShell::MainWindow::build_web_context() {
  web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kPageScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer) { serve_asset(request); }, nullptr, nullptr);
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

void DesktopShell::MainWindow::build_view() {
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
  // Drawn without the compositor, a change repaints only what it touched. A
  // composited frame redraws the whole window, 60 to 150 ms of CPU under a
  // software GL, for every metrics sample, cursor blink or key echo. WebGL
  // (the terminal) still draws with GL.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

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

void DesktopShell::MainWindow::load_page() { webkit_web_view_load_uri(view, std::string(kPageUrl).c_str()); }

gboolean DesktopShell::MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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

void DesktopShell::MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event != WEBKIT_LOAD_STARTED) return;
  // A new document: the old one's listeners are gone, and it cannot take
  // events until its script interface says so.
  self->delivery->page_gone();
  self->listeners.clear();
}

void DesktopShell::MainWindow::on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->delivery->page_gone();
  self->listeners.clear();
  webkit_web_view_reload(view);
}

gboolean DesktopShell::MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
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

// The batch travels as a string argument of one fixed function, parsed
// as JSON in the page: the function is compiled once, and no script
// source as long as the batch is parsed or kept per delivery.
void DesktopShell::MainWindow::send_batch(std::string batch_json, std::function<void()> done) {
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

void DesktopShell::MainWindow::on_batch_done(GObject* source, GAsyncResult* result, gpointer data) {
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
void DesktopShell::MainWindow::at_next_frame(std::function<void()> frame) {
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

gboolean DesktopShell::MainWindow::on_frame_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->frame_tick = 0;
  self->run_next_frame();
  return G_SOURCE_REMOVE;
}

gboolean DesktopShell::MainWindow::on_frame_backstop(gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->frame_backstop = 0;
  self->run_next_frame();
  return G_SOURCE_REMOVE;
}

void DesktopShell::MainWindow::run_next_frame() {
  if (frame_tick != 0 && view != nullptr) gtk_widget_remove_tick_callback(GTK_WIDGET(view), frame_tick);
  frame_tick = 0;
  if (frame_backstop != 0) g_source_remove(frame_backstop);
  frame_backstop = 0;
  if (auto frame = std::move(next_frame)) {
    next_frame = nullptr;
    frame();
  }
}

}  // namespace velkanter::app
