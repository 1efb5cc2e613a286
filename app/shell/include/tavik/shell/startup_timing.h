#pragma once
// Start-up's timing points. Each phase of a start is logged once at INFO
// (target "tavik_app") as
//   start-up: <phase> at <N> ms
// with the milliseconds since main began, so that a slow start names the
// phase that holds it in the day log, and a benchmark can read the same
// lines (bench/startup). Before the first phase, one line says how long
// the process ran before main (the loader mapping the libraries), as far
// as the kernel's start time tells it (10 ms steps).
//
// The page's first paint is the first frame after its load event: the
// main window's page posts FIRST_PAINT_HANDLER from two animation frames
// after "load" (the second callback runs once the first frame went out).
// The library's rows are noted the same way, two frames after the first
// meeting row entered the page.
//
// Thread contract: begin_startup_timing runs first in main, before any
// other thread; note_startup_phase may run on any thread.

#include <string_view>

namespace tavik::shell {

// The script message handler the page's first-paint note arrives on.
inline constexpr std::string_view FIRST_PAINT_HANDLER = "tavikFirstPaint";

// Injected at document start into the main window's page.
inline constexpr std::string_view FIRST_PAINT_SCRIPT = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tavikFirstPaint) return;
  window.addEventListener('load', function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { handlers.tavikFirstPaint.postMessage(''); });
    });
  }, { once: true });
})();)JS";

// The script message handler the library's first drawn rows arrive on.
inline constexpr std::string_view LIBRARY_ROWS_HANDLER = "tavikLibraryRows";

// Injected at document start into the main window's page: the first frame
// that holds a meeting row of the library (what a returning user waits
// for). It stops watching once it saw one, or a minute after it began
// (a library without meetings, or a start that stays on another screen).
inline constexpr std::string_view LIBRARY_ROWS_SCRIPT = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tavikLibraryRows || typeof MutationObserver !== 'function') return;
  var seen = false;
  var watch = new MutationObserver(function () {
    if (seen || !document.querySelector('.library__list .session-row')) return;
    seen = true;
    watch.disconnect();
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { handlers.tavikLibraryRows.postMessage(''); });
    });
  });
  watch.observe(document, { childList: true, subtree: true });
  setTimeout(function () { watch.disconnect(); }, 60000);
})();)JS";

// Starts the clock of the timing points (main's first line: the log is
// not open yet, and nothing is logged).
void begin_startup_timing();

// Logs "start-up: <phase> at <N> ms".
void note_startup_phase(std::string_view phase);

}  // namespace tavik::shell
