/*
 * Injects the two page scripts before the view exists, then connects a callback for each timing
 * point. The page's two messages and WebKit's load signal arrive independently, so each callback
 * keeps its own process-wide flag and relies on no order among them. Only the paint callback
 * carries data: the latch it releases.
 */
#include "first_paint_watch.h"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "start_latch.h"
#include "gtk_shell.h"
#include "tavik/shell/startup_timing.h"

namespace tavik::shell {

namespace {

// Plain flags without a lock, since the callbacks run on the UI thread.
bool g_load_noted = false;
bool g_paint_noted = false;
bool g_rows_noted = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_load_noted) return;
  g_load_noted = true;
  note_startup_phase("page loaded");
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  if (g_paint_noted) return;
  g_paint_noted = true;
  note_startup_phase("page painted");
  // The flag above is tested first, so a second paint message does not touch the latch again.
  if (data != nullptr) static_cast<StartLatch*>(data)->release();
}

void on_library_rows(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (g_rows_noted) return;
  g_rows_noted = true;
  note_startup_phase("library rows shown");
}

void add_script(WebKitUserContentManager* content, std::string_view source) {
  WebKitUserScript* script = webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void add_handler(WebKitUserContentManager* content, std::string_view name, GCallback callback, gpointer data) {
  const std::string handler(name);
  // The signal is connected before the handler is registered, so no message can arrive while
  // nobody listens. The handler's name is the signal's detail, which keeps the two callbacks
  // apart.
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), callback, data);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
}

}  // namespace

void add_first_paint_note(WebKitUserContentManager* content) {
  add_script(content, FIRST_PAINT_SCRIPT);
  add_script(content, LIBRARY_ROWS_SCRIPT);
}

void watch_first_paint(WebKitWebView* web_view, WebKitUserContentManager* content, StartLatch* after) {
  add_handler(content, FIRST_PAINT_HANDLER, G_CALLBACK(on_first_paint), after);
  add_handler(content, LIBRARY_ROWS_HANDLER, G_CALLBACK(on_library_rows), nullptr);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace tavik::shell
