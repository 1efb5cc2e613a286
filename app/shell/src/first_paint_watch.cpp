#include "first_paint_watch.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk_shell.h"

#include "tavik/shell/startup_timing.h"

namespace tavik::shell {

namespace {

bool g_load_noted = false;
bool g_paint_noted = false;
// What waits for the first paint (after_first_paint).
std::vector<std::function<void()>> g_after_paint;

void run_after_paint() {
  auto steps = std::exchange(g_after_paint, {});
  for (auto& step : steps) step();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_load_noted) return;
  g_load_noted = true;
  note_startup_phase("page loaded");
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (g_paint_noted) return;
  g_paint_noted = true;
  note_startup_phase("page painted");
  // Queued: the steps make web views, never from inside WebKit's signal.
  run_on_ui(run_after_paint);
}

}  // namespace

void add_first_paint_note(WebKitUserContentManager* content) {
  WebKitUserScript* script =
      webkit_user_script_new(std::string(FIRST_PAINT_SCRIPT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void watch_first_paint(WebKitWebView* web_view, WebKitUserContentManager* content) {
  const std::string handler(FIRST_PAINT_HANDLER);
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_first_paint), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void after_first_paint(std::function<void()> step, std::chrono::milliseconds at_latest) {
  g_after_paint.push_back(std::move(step));
  if (g_paint_noted) {
    run_on_ui(run_after_paint);
    return;
  }
  g_timeout_add(static_cast<guint>(at_latest.count()), [](gpointer) -> gboolean {
    run_after_paint();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace tavik::shell
