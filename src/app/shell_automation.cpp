#include "app/shell_window.hpp"

#include <thread>

#include "app/app_context.hpp"

namespace velkanter::app {

void DesktopShell::MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 1, 3, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

WebKitWebView* DesktopShell::MainWindow::on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view;
}

void DesktopShell::MainWindow::record_call(const PageMessage& message) {
  if (message.command.rfind("plugin:velkanter-test|", 0) == 0) return;
  json::Json entry{{"cmd", message.command}};
  const auto event = message.arguments.find("event");
  if (event != message.arguments.end() && event->is_string()) entry["event"] = *event;
  recorded_calls.push_back(std::move(entry));
}

bool DesktopShell::MainWindow::handle(std::string_view command, const json::Json& arguments, Answer& answer) {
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

}  // namespace velkanter::app
