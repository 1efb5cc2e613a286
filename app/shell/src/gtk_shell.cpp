/*
 * Hosts the application's pages in GTK windows with WebKit views and carries calls and events
 * between them and the back end. A page's message is checked for its origin and parsed, then
 * handled as a shell operation or passed on as a call, with a link that remembers the view's
 * serial and the message's id. Answers and events are posted to the GTK main loop and reach the
 * page as evaluated script. The views live in a map by window label that has no lock, so it must
 * be touched on the UI thread only.
 */
#include "gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "first_paint_watch.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/json/reader.h"
#include "tavik/json/writer.h"
#include "tavik/shell/process_services.h"
#include "tavik/shell/setup_hook.h"
#include "tavik/shell/window_capability.h"
#include "tavik/shell/windows.h"

namespace tavik::shell {

namespace {

gboolean run_queued(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // The closure runs once; GLib then calls delete_queued, which also frees a closure whose source
  // is dropped before it ran.
  return G_SOURCE_REMOVE;
}

void delete_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  return text.starts_with(APP_ORIGIN) && (text.size() == APP_ORIGIN.size() || text[APP_ORIGIN.size()] == '/');
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// The transport of one page call: answers go back to the view that made
// the call, by script evaluation on the UI thread.
class ViewLink final : public PageLink {
 public:
  // Keeps the view's serial, not a pointer to it, because the window may be gone when the answer
  // is ready; the lookup then finds nothing and the answer is dropped. The shell is a plain
  // pointer and must outlive the posted closures.
  ViewLink(GtkShell* shell, std::uint64_t serial, std::uint64_t id) : m_shell(shell), m_serial(serial), m_id(id) {}
  void answer(std::string outcome_json) override {
    // The outcome is pasted in as it is, so it must already be valid JSON: id 7 with {"a":1}
    // becomes resolve(7,{"a":1}). The guard in front makes the script do nothing on a page without
    // the bridge object.
    evaluate(fmt::format("window.__TAVIK_IPC__&&window.__TAVIK_IPC__.resolve({},{})", m_id, outcome_json));
  }
  void channel_message(std::uint64_t channel, std::uint64_t index, std::string json) override {
    evaluate(fmt::format("window.__TAVIK_IPC__&&window.__TAVIK_IPC__.channel({},{},{})", channel, index, json));
  }

 private:
  void evaluate(std::string script) {
    run_on_ui([shell = m_shell, serial = m_serial, script = std::move(script)] { shell->evaluate(serial, script); });
  }
  GtkShell* m_shell;
  std::uint64_t m_serial;
  std::uint64_t m_id;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* options = static_cast<GtkShellOptions*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the app's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto served = serve_asset(options->assets, webkit_uri_scheme_request_get_path(request), options->media_origin);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = served->body.size();
  // The bytes are copied, because WebKit may still read the stream after this function has
  // returned and the served asset is gone.
  GBytes* bytes = g_bytes_new(served->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->security_policy->c_str());
  }
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // Takes the headers.
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit holds its own references by now, so the ones taken here are given back.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_script_message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<GtkShell::View*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Checked before the conversion, which would turn a number or an object into text as well.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text != nullptr ? text : "");
  g_free(text);
  view->shell->on_script_message(*view, message);
}

// Only the app's own pages (and the blank page a driver starts from) load;
// links elsewhere and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // TRUE means the decision was taken here; FALSE leaves it to WebKit, which lets the navigation
  // go on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_app_uri(uri) || (uri != nullptr && std::string_view(uri) == "about:blank")) return FALSE;
  TAVIK_LOG_WARN(log_target::TAVIK_APP, "navigation refused: {}", uri != nullptr ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// With no view returned, a page's request for a new window opens nothing.
GtkWidget* on_create_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The main window's page may use the microphone (for the level meter and
// the live captions' permission); only microphone requests of the app's own
// page are granted here, everything else gets WebKit's default handling.
gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  // A request for microphone and camera together counts as both, and allowing it would grant the
  // camera too, so it is left to the default.
  if (!webkit_user_media_permission_is_for_audio_device(media) ||
      webkit_user_media_permission_is_for_video_device(media)) {
    return FALSE;
  }
  const char* uri = webkit_web_view_get_uri(web_view);
  if (uri == nullptr || !grants_microphone(uri, APP_ORIGIN)) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

// TRUE keeps the window, FALSE lets GTK go on to destroy it. The mini window is always kept, the
// main window asks the shell, and other windows are destroyed.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* view = static_cast<GtkShell::View*>(data);
  if (view->label == "mini") {
    // Closing the mini window is the way back to the main window: it is
    // hidden (to be shown again later) and the main window comes forward,
    // so the user is never left without a window.
    if (auto restored = show_window_by_mode(*view->shell); !restored) {
      TAVIK_LOG_WARN("tavik_app", "mini window close: {}", restored.error());
    }
    // Returned also when the restore failed, so the mini window is not destroyed with nothing in
    // its place.
    return TRUE;
  }
  if (view->label != "main") return FALSE;
  return view->shell->on_main_delete() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* view = static_cast<GtkShell::View*>(data);
  view->shell->on_window_destroyed(*view);
}

// Connected for automated views only: when the driver closes one, the main loop ends.
void on_view_close(WebKitWebView*, gpointer data) { static_cast<GtkShell*>(data)->quit(); }

GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return GTK_WIDGET(static_cast<GtkShell*>(data)->create_automation_view());
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tavik");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for its views through this signal, as start() builds no window under
  // automation.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

// Can be called from any thread, as GLib locks the main context when the source is added. The
// closure runs later, not inside this call, even on the UI thread. Sources of equal priority run
// in the order they were added, so answers and events posted one after another reach the page in
// that order.
void run_on_ui(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)), delete_queued);
}

// The dispatcher and the event hub are held by reference and must outlive the shell.
GtkShell::GtkShell(GtkShellOptions options, Dispatcher& dispatcher, EventHub& events)
    : m_options(std::move(options)),
      m_dispatcher(dispatcher),
      m_events(events),
      m_calls([&dispatcher](Call call) { dispatcher.handle(std::move(call)); }) {
  // Without a data directory WebKit's default locations are used, and a cache directory given
  // alone has no effect.
  if (!m_options.web_data_dir.empty()) {
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", m_options.web_data_dir.c_str(), "base-cache-directory",
                                        m_options.web_cache_dir.c_str(), nullptr);
    m_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    m_context = webkit_web_context_new();
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  const std::string scheme(APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // WebKit keeps the address of m_options for as long as the context lives, so the options must
  // stay in place until then.
  webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), on_scheme_request, &m_options, nullptr);
  if (m_options.automation) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  // The sink may be called off the UI thread, so the closure takes its own copies of the strings
  // and the views are touched only after the hop.
  m_events.set_page_sink([this](std::optional<std::string> target, std::string event, std::string payload) {
    run_on_ui([this, target = std::move(target), event = std::move(event), payload = std::move(payload)] {
      deliver_event(target, event, payload);
    });
  });
}

GtkShell::~GtkShell() {
  // Removed first, so that the hub posts no further events to a shell that is going away.
  m_events.set_page_sink(nullptr);
  for (auto& [label, view] : m_views) {
    // Disconnected before the window is destroyed: on_destroy would otherwise erase the view from
    // the map while this loop walks it.
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    gtk_widget_destroy(view->window);
  }
  m_views.clear();
  g_object_unref(m_context);
}

void GtkShell::start() {
  if (m_options.automation) return;  // The driver asks for its view.
  View& main = make_view(WindowOptions{"main", "Tavik", 1100, 720, true, true, false, false, true}, false);
  webkit_web_view_load_uri(main.web_view, std::string(APP_ENTRY_URL).c_str());
}

void GtkShell::run() {
  m_running = true;
  gtk_main();
  m_running = false;
}

void GtkShell::quit() {
  // GTK allows gtk_main_quit only while a main loop runs, and a window can also be destroyed
  // outside run().
  if (m_running) gtk_main_quit();
}

GtkShell::View* GtkShell::find(std::string_view label) {
  auto it = m_views.find(label);
  return it == m_views.end() ? nullptr : it->second.get();
}

// Builds the content manager with its scripts, then the web view over it, then the window around
// that. The scripts run at document start, so they must be in place before a page loads. The
// reference returned is good until the window is destroyed.
GtkShell::View& GtkShell::make_view(const WindowOptions& options, bool automation) {
  auto view = std::make_unique<View>();
  view->shell = this;
  view->label = options.label;
  // Numbers are not reused: if the view with serial 3 is closed and its label built again as 5, an
  // answer still queued for 3 finds no view instead of reaching the new page.
  view->serial = m_next_serial++;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string label_script = "window.__TAVIK_WINDOW_LABEL__=" + json_string(options.label) + ";";
  // Every handler is registered while the application is assembled, before
  // any window exists.
  const std::string commands_script = command_list_script(m_dispatcher.handler_names());
  // Scripts run in the order they are added, so the window label and the command list are set when
  // the bridge script starts.
  std::vector<const std::string*> scripts{&label_script, &commands_script, &m_options.bridge_script};
  static const std::string no_compositing_script = NO_COMPOSITING_SCRIPT;
  if (web_view_draws_without_compositing(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))) {
    scripts.push_back(&no_compositing_script);
  }
  for (const std::string* source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, "script-message-received::tavik", G_CALLBACK(on_script_message_received), view.get());
  webkit_user_content_manager_register_script_message_handler(content, "tavik");
  const bool main_window = options.label == "main";
  if (main_window) add_first_paint_note(content);

  // The context, the content manager and the automation mark can be set only at construction,
  // hence g_object_new with properties.
  view->web_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", content,
                                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  if (main_window) watch_first_paint(view->web_view, content, m_options.first_paint.get());
  g_object_unref(content);
  // Under automation the page's console (CSP refusals among it) goes to
  // standard output, where the driving test can read it.
  if (automation) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view->web_view), TRUE);
  }
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view->web_view, "create", G_CALLBACK(on_create_window), nullptr);
  if (automation) g_signal_connect(view->web_view, "close", G_CALLBACK(on_view_close), this);
  // Other windows do not get this handler, so their permission requests get WebKit's default
  // handling.
  if (options.label == "main")
    g_signal_connect(view->web_view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

  view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(view->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorated);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));
  g_signal_connect(view->window, "delete-event", G_CALLBACK(on_delete_event), view.get());
  g_signal_connect(view->window, "destroy", G_CALLBACK(on_destroy), view.get());
  // The web view is shown even in a window that stays hidden, so showing the window later is
  // enough to bring up the page.
  gtk_widget_show(GTK_WIDGET(view->web_view));
  // The page takes the keys whenever its window has the focus (Escape in
  // the mini window, the dialogs' keys), not only after a click into it.
  gtk_widget_grab_focus(GTK_WIDGET(view->web_view));
  if (options.visible) gtk_widget_show(view->window);

  View& ref = *view;
  // The move leaves the View at its heap address, which the signal handlers hold as their data.
  // The label must be free: assigning over an entry would delete a View its window's handlers
  // still point to.
  m_views[options.label] = std::move(view);
  return ref;
}

WebKitWebView* GtkShell::create_automation_view() {
  // The driver's first view is the main window; its next new windows are the mini and the
  // reminder window, built hidden as the back end builds them, so that one session drives
  // all three pages. Later requests get the main window again.
  for (const WindowOptions& options : {main_window_options(), mini_window_options(), reminder_window_options()}) {
    if (find(options.label) == nullptr) return make_view(options, true).web_view;
  }
  // Reached only when all three windows exist, so the lookup finds the main one.
  return find(MAIN_WINDOW)->web_view;
}

void GtkShell::on_window_destroyed(View& view) {
  // Read before the erase, which frees the view this reference names.
  const bool was_main = view.label == "main";
  auto it = m_views.find(view.label);
  // The address is compared too, so a newer view under the same label stays in the map.
  if (it != m_views.end() && it->second.get() == &view) m_views.erase(it);
  if (was_main) quit();
}

// True keeps the window open. Without a hook the close goes ahead, and destroying the main window
// then ends the main loop.
bool GtkShell::on_main_delete() { return m_main_close ? m_main_close() : false; }

// The map is ordered by label, so the serial is searched for one view at a time. No match means
// the window has closed, and the script is dropped silently.
void GtkShell::evaluate(std::uint64_t serial, const std::string& script) {
  for (auto& [label, view] : m_views) {
    if (view->serial != serial) continue;
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
}

// The address is asked of WebKit and not read from the message, so a page cannot claim another
// origin in what it sends.
void GtkShell::on_script_message(View& view, const std::string& text) {
  // Commands are accepted only from the app's own page.
  const char* uri = webkit_web_view_get_uri(view.web_view);
  if (!is_app_uri(uri)) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "command from a foreign page ignored: {}", uri != nullptr ? uri : "");
    return;
  }
  json::Reader reader(text);
  // Repeated keys are noted, so a request record given a key twice is
  // refused rather than read with the last value.
  auto parsed = reader.read_buffered_value();
  const json::Value* id = parsed ? parsed->find("id") : nullptr;
  const json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
  // The id must be an unsigned number: 7 is taken, -1 and "7" are not. Without a usable id there
  // is no call to answer, so the message is only logged.
  if (id == nullptr || id->type() != json::ValueType::UInt || cmd == nullptr || !cmd->is_string()) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "malformed message from the page ignored");
    return;
  }
  const json::Value* args = parsed->find("args");
  // A call without arguments gets an empty object, so handlers see the same shape either way.
  json::Value arguments = args != nullptr ? *args : json::Value(json::Object{});
  const std::string& name = cmd->as_string();
  // Shell operations are handled here and do not pass through take_call, so they do not count for
  // since_last_call.
  if (name.starts_with(SHELL_OPERATION_PREFIX)) {
    handle_shell_operation(view, id->as_u64(), name, arguments);
    return;
  }
  take_call(
      Call{name, std::move(arguments), view.label, std::make_shared<ViewLink>(this, view.serial, id->as_u64())});
}

void GtkShell::take_call(Call call) {
  // Stamped on arrival, before the call is handed on, so the time a call takes to run counts as
  // time since it. The steady clock is not moved by changes to the system time.
  m_last_call = std::chrono::steady_clock::now();
  m_calls.take(std::move(call));
}

std::chrono::steady_clock::duration GtkShell::since_last_call() const {
  return std::chrono::steady_clock::now() - m_last_call;
}

// Evaluates at once, without the hop ViewLink makes, so it must be called on the UI thread.
void GtkShell::answer(std::uint64_t serial, std::uint64_t id, const std::string& outcome) {
  evaluate(serial, fmt::format("window.__TAVIK_IPC__&&window.__TAVIK_IPC__.resolve({},{})", id, outcome));
}

// Without a target each view gets the event; with one, only the view of that label does, and a
// label with no window is passed over silently. The event name is escaped here, while the payload
// goes in as it is and must be valid JSON.
void GtkShell::deliver_event(const std::optional<std::string>& target, const std::string& event,
                             const std::string& payload) {
  const std::string script =
      fmt::format("window.__TAVIK_IPC__&&window.__TAVIK_IPC__.event({},{})", json_string(event), payload);
  for (auto& [label, view] : m_views) {
    if (target && *target != label) continue;
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// Runs at once on the caller's thread, which must be the UI thread, and can therefore overtake
// events the hub has posted but the main loop has not yet run.
void GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  deliver_event(std::string(label), std::string(event), std::string(payload_json));
}

}  // namespace tavik::shell
