#include "app/shell_window.hpp"

#include <filesystem>

namespace velkanter::app {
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

void DesktopShell::MainWindow::open_dialog(FileDialogOptions dialog_options, Answer answer) {
  show_file_dialog(window,
                   dialog_options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN,
                   dialog_options, std::move(answer));
}

void DesktopShell::MainWindow::save_dialog(FileDialogOptions dialog_options, Answer answer) {
  show_file_dialog(window, GTK_FILE_CHOOSER_ACTION_SAVE, dialog_options, std::move(answer));
}

void DesktopShell::MainWindow::message_dialog(std::string title, std::string message, Answer answer) {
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

}  // namespace velkanter::app
