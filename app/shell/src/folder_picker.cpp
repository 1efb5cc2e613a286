#include "folder_picker.h"

#include <gtk/gtk.h>

namespace tavik::shell {

std::optional<std::string> run_folder_picker() {
  // The dialog belongs to the window the user is working in, when there is
  // one, so it opens above it.
  GtkWindow* parent = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data))) parent = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);

  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace tavik::shell
