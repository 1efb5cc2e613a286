// The start-up benchmark's anchor: a bare GTK window with a WebKitGTK view
// that loads the same built page from the same folder, through a URI
// scheme of its own, with the same first-paint note as Tavik's main window
// (tavik/shell/startup_timing.h). It does nothing else: no profile, no
// vault, no back end answering the page.
//
// Usage: startup_anchor <page folder> <web view data folder>
//
// Prints, on standard output, one line per phase with the milliseconds
// since main began, and exits once the page painted:
//   phase <name> <N>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "tavik/shell/startup_timing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Taken as main's first statement and read by phase(). The clock is steady, so a change of the
// system time does not shift a phase.
Clock::time_point g_began;
// Joined to the request's path with nothing between, since that path brings its own leading slash:
// /srv/page and /index.html give /srv/page/index.html.
std::string g_root;
bool g_loaded = false;

// The name must hold no spaces: start_anchor splits the output at white space into a word, a name
// and a number. The flush matters because standard output is a pipe there, and a buffered line
// could stay behind until the program exits.
void phase(const char* name) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_began).count();
  std::printf("phase %s %lld\n", name, static_cast<long long>(ms));
  std::fflush(stdout);
}

const char* content_type(std::string_view path) {
  // The match is case-sensitive. The order is free, as no ending here is the end of another:
  // data.json does not end in .js.
  constexpr std::pair<std::string_view, const char*> TYPES[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},     {".woff2", "font/woff2"},
      {".png", "image/png"},  {".svg", "image/svg+xml"},  {".json", "application/json"}};
  for (const auto& [ending, type] : TYPES) {
    if (path.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

// Serves anchor://page/<path> from the page folder; nothing outside it.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  GError* error = nullptr;
  // Two dots anywhere refuse the request, so a file named a..b.js is not served either.
  if (path.find("..") != std::string::npos) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "outside the page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GFile* file = g_file_new_for_path((g_root + path).c_str());
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  if (stream == nullptr) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(file);
    return;
  }
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  // A size of -1 tells WebKit that the length is unknown, so the file is still served when the
  // query fails.
  const gint64 size = info != nullptr ? g_file_info_get_size(info) : -1;
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), size, content_type(path));
  if (info != nullptr) g_object_unref(info);
  g_object_unref(stream);
  g_object_unref(file);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_loaded) return;
  g_loaded = true;
  phase("page-loaded");
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  // Leaving the main loop lets main return 0. A load that finishes only after this paint prints no
  // page-loaded line.
  phase("page-painted");
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  g_began = Clock::now();
  if (argc != 3) {
    std::fputs("usage: startup_anchor <page folder> <web view data folder>\n", stderr);
    return 2;
  }
  g_root = argv[1];
  // gtk_init_check reports a display that cannot be opened, where gtk_init would end the program
  // itself; main can then print its own message and return 1.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fputs("startup_anchor: the display could not be opened\n", stderr);
    return 1;
  }
  phase("display-open");
  const std::string data = std::string(argv[2]) + "/data";
  const std::string cache = std::string(argv[2]) + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "anchor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "anchor");
  webkit_web_context_register_uri_scheme(context, "anchor", on_scheme_request, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script_text(tavik::shell::FIRST_PAINT_SCRIPT);
  // Injected at document start, so the script is in place before the page's own scripts run, and
  // in the top frame only, so that a nested frame does not report a paint.
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(tavik::shell::FIRST_PAINT_HANDLER);
  // The signal's detail must equal the registered handler name. Connecting before registering
  // leaves no moment in which a message could arrive unheard.
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_first_paint), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

  // Both properties can be set only while the view is constructed, so the scheme and the script
  // must be attached to them by way of g_object_new.
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "anchor://page/index.html");
  phase("window-made");
  // Runs until on_first_paint quits the loop; a page that never paints keeps the program here
  // until it is ended from outside.
  gtk_main();
  return 0;
}
