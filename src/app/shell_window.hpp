#pragma once
// The shell's side on the UI thread: the GTK window "main", the web view with
// its page, and what the page may ask of them. For the shell's own files
// only; the members are defined by concern: the window (shell_window.cpp),
// the page and the events to it (shell_page.cpp), the pointer and file drops
// (shell_pointer.cpp), the dialogs (shell_dialogs.cpp) and the test hooks
// (shell_automation.cpp). The page's files are served by app/assets.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/event_queue.hpp"
#include "app/page_bridge.hpp"
#include "app/shell.hpp"
#include "app/tray.hpp"

namespace velkanter::app {

// Runs `work` on the UI thread: at once when called there, else queued.
void run_on_ui(std::function<void()> work);

struct DesktopShell::MainWindow final : public ShellServices,
                                        public AutomationHooks,
                                        public PageScripts {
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

  // --- the window (shell_window.cpp) ------------------------------------------

  void build_window();
  void set_window_icon();
  GdkRGBA background() const;
  void paint_background();
  // Answers whether the close is stopped.
  bool handle_close_request();
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  void quit_loop(int code);
  GdkWindowState native_state() const;
  // The set-up hook that the loop runs once.
  void setup_app();

  void minimize() override;
  void toggle_maximize() override;
  bool is_maximized() override;
  bool is_minimized() override;
  bool is_visible() override;
  bool is_focused() override;
  double scale_factor() override;
  void request_close() override;
  void restart() override;
  std::shared_ptr<updater::Updater> updater() override { return updater_service; }

  // --- the page and the events to it (shell_page.cpp) ------------------

  void build_web_context();
  void build_view();
  void load_page();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                  gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  void send_batch(std::string batch_json, std::function<void()> done) override;
  static void on_batch_done(GObject* source, GAsyncResult* result, gpointer data);
  void at_next_frame(std::function<void()> frame) override;
  static gboolean on_frame_tick(GtkWidget*, GdkFrameClock*, gpointer data);
  static gboolean on_frame_backstop(gpointer data);
  void run_next_frame();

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

  // --- window edges, moves and file drops (shell_pointer.cpp) ----------

  bool resizable_now() const;
  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data);
  void start_dragging() override;
  void emit_drag(const char* type, bool with_paths);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint,
                                 gpointer data);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint,
                               gpointer data);
  void finish_drop();
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection,
                           guint, guint, gpointer data);

  // --- dialogs (shell_dialogs.cpp) -------------------------------------

  void open_dialog(FileDialogOptions dialog_options, Answer answer) override;
  void save_dialog(FileDialogOptions dialog_options, Answer answer) override;
  void message_dialog(std::string title, std::string message, Answer answer) override;

  // --- automation (shell_automation.cpp) -------------------------------

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
  void record_call(const PageMessage& message);
  bool handle(std::string_view command, const json::Json& arguments, Answer& answer) override;
};

}  // namespace velkanter::app
