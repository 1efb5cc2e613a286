#pragma once
// Notes the main window page's load, first paint and first library rows as
// start-up's timing points (startup_timing.h): the load when WebKit says it
// finished, the paint and the rows when the page's notes arrive. Each is
// noted once per process; a page loaded again later notes nothing. The
// first paint also releases the work that waits for it.
//
// Thread contract: UI thread.

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tavik::shell {

class StartLatch;

// Adds the first-paint and library-rows notes to the content manager's
// page (before the view is made with it).
void add_first_paint_note(WebKitUserContentManager* content);

// Watches the view made with that content manager; `after` (may be null)
// is released at the first paint and must outlive the view.
void watch_first_paint(WebKitWebView* web_view, WebKitUserContentManager* content, StartLatch* after);

}  // namespace tavik::shell
