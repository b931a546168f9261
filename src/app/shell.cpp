#include "app/shell.hpp"

#include "app/shell_window.hpp"
#include "app/updater_commands.hpp"

namespace velkanter::app {

bool desktop_available(int* argc, char*** argv) { return gtk_init_check(argc, argv) == TRUE; }

std::unique_ptr<DesktopShell> DesktopShell::create(const AppContext& context, AppState& state,
                                                   ShellOptions options) {
  auto main_window = std::make_unique<MainWindow>();
  main_window->context = context;
  main_window->updater_service = make_builtin_updater(context.updater);
  main_window->state = &state;
  main_window->options = std::move(options);
  std::unique_ptr<DesktopShell> shell(new DesktopShell(std::move(main_window)));
  MainWindow& p = *shell->main_window_;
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

DesktopShell::DesktopShell(std::unique_ptr<MainWindow> main_window)
    : main_window_(std::move(main_window)) {}

DesktopShell::~DesktopShell() {
  if (main_window_->frame_backstop != 0) g_source_remove(main_window_->frame_backstop);
  main_window_->tray.reset();
  if (main_window_->window != nullptr) {
    GtkWidget* window = main_window_->window;
    g_signal_handlers_disconnect_by_data(window, main_window_.get());
    main_window_->window = nullptr;
    gtk_widget_destroy(window);
  }
  if (main_window_->content != nullptr) g_object_unref(main_window_->content);
  if (main_window_->web_context != nullptr) g_object_unref(main_window_->web_context);
}

int DesktopShell::run() {
  MainWindow& p = *main_window_;
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<MainWindow*>(data)->setup_app();
        return G_SOURCE_REMOVE;
      },
      &p);
  if (p.exit_before_loop) return *p.exit_before_loop;
  p.loop_running = true;
  gtk_main();
  p.loop_running = false;
  return p.exit_code;
}

bool DesktopShell::restart_requested() const { return main_window_->restart_wanted; }

std::filesystem::path DesktopShell::restart_program() const {
  // After an update the running image is the replaced file's old inode;
  // the restart starts the installed one.
  if (const auto installed = main_window_->updater_service->installed_executable()) return *installed;
  return "/proc/self/exe";
}

void DesktopShell::request_exit(int code) {
  MainWindow* p = main_window_.get();
  run_on_ui([p, code] { p->quit_loop(code); });
}

bool DesktopShell::has_main_window() const { return main_window_->window_alive; }

void DesktopShell::hide_main_window() {
  MainWindow* p = main_window_.get();
  run_on_ui([p] {
    if (p->window != nullptr) gtk_widget_hide(p->window);
  });
}

void DesktopShell::show_main_window() {
  MainWindow* p = main_window_.get();
  run_on_ui([p] {
    if (p->window == nullptr) return;
    gtk_widget_show(p->window);
    gtk_window_deiconify(GTK_WINDOW(p->window));
    gtk_window_present(GTK_WINDOW(p->window));
  });
}

void DesktopShell::emit(std::string_view event, json::Json payload) {
  main_window_->events->push(event, payload);
}

void DesktopShell::emit_rendered(std::string_view event, std::vector<std::string> payloads,
                                 OutputReceipt receipt) {
  main_window_->events->push_rendered(event, payloads, std::move(receipt));
}

}  // namespace velkanter::app
