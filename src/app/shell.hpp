#pragma once
// The desktop shell over GTK 3 and WebKitGTK: the one window "main" with the
// embedded page, the command bridge, events to the page, close handling, the
// tray and the file dialogs. Everything toolkit-related runs on the UI thread
// (the main thread, which runs the event loop); the AppHandle requests may
// come from any thread and are handed over to it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_context.hpp"
#include "core/app_handle.hpp"

namespace velkanter::app {

class AppState;

struct ShellOptions {
  // WebKit automation for the tests' WebDriver; also enables the test hooks.
  bool automation = false;
  // The language that start-up read, for the tray texts.
  std::string language;
  // Runs once when the event loop is ready, after the tray exists: hooks the
  // single-instance listener to `show_main_window`.
  std::function<void(AppHandle&)> on_ready;
};

class DesktopShell : public AppHandle {
 public:
  // The window, its page and what the page may ask of them (app/shell_window.hpp).
  struct MainWindow;

  // The window is created and shown, the page starts loading. None when the
  // toolkit cannot start (no display).
  static std::unique_ptr<DesktopShell> create(const AppContext& context, AppState& state,
                                              ShellOptions options);
  ~DesktopShell() override;

  // Runs the event loop until the application exits; answers the exit code.
  int run();
  // Whether the page asked for a restart before the loop ended.
  bool restart_requested() const;
  // The program a restart runs: the installed update, else this one.
  std::filesystem::path restart_program() const;

  void request_exit(int code) override;
  bool has_main_window() const override;
  void hide_main_window() override;
  void show_main_window() override;
  void emit(std::string_view event, json::Json payload) override;
  void emit_rendered(std::string_view event, std::vector<std::string> payloads,
                     OutputReceipt receipt) override;

 private:
  explicit DesktopShell(std::unique_ptr<MainWindow> main_window);
  std::unique_ptr<MainWindow> main_window_;
};

// Whether the toolkit could open a display; checked before the shell is built.
bool desktop_available(int* argc, char*** argv);

}  // namespace velkanter::app
