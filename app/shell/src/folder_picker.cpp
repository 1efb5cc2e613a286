#include "folder_picker.h"

#include <gtk/gtk.h>

namespace tavik::shell {

namespace {

// The dialog belongs to the window the user is working in, when there is
// one, so it opens above it.
GtkWindow* active_window() {
  GtkWindow* parent = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data))) parent = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return parent;
}

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
  if (filter.extensions.empty()) return;
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const std::string& extension : filter.extensions) {
    const std::string pattern = "*." + extension;
    gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
}

// Runs the dialog and frees it: the chosen local path, or nothing.
std::optional<std::string> run_and_free(GtkFileChooserNative* dialog) {
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // NULL for a choice that is not a local file (a network location).
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace

std::optional<std::string> run_folder_picker() {
  return run_and_free(
      gtk_file_chooser_native_new(nullptr, active_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
}

std::optional<std::string> run_file_picker(const FileFilter& filter) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, active_window(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  add_filter(GTK_FILE_CHOOSER(dialog), filter);
  return run_and_free(dialog);
}

std::optional<std::string> run_save_picker(const SaveDialogRequest& request) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), active_window(),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!request.default_name.empty())
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request.default_name.c_str());
  add_filter(GTK_FILE_CHOOSER(dialog), request.filter);
  return run_and_free(dialog);
}

}  // namespace tavik::shell
