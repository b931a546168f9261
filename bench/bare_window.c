// The benchmark's peer for start-up and idle memory: one GTK window holding
// one WebKitGTK view of a tiny page, and nothing else. Under WebDriver
// (--automation) it hands its view to the driver, as the program does.

#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i) automation |= strcmp(argv[i], "--automation") == 0;

  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "is-controlled-by-automation", automation, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><title>bare</title><p>bare window</p>", "about:blank");
  gtk_main();
  return 0;
}
