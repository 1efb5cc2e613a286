/*
 * Creates, shows, hides and places the main, mini and reminder windows through a WindowHost, and
 * turns state and action words into titles and enum values. No window state is kept here:
 * existence is asked of the host each time. The show functions run their steps in order and return
 * at the first checked failure, with the step's name put before the host's error, so earlier steps
 * stay in effect.
 */
#include "tavik/shell/windows.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::shell {

namespace {

// The result must hold an error, since error() is read without a check. The text becomes, for
// instance, "hide mini window: " followed by the host's message.
WindowResult fail(std::string_view what, const WindowResult& result) {
  return std::unexpected(fmt::format("{}: {}", what, result.error()));
}

WindowResult create_window(WindowHost& host, const WindowOptions& options) {
  // An existing window is left as it is and counts as success, so callers may ask again freely;
  // the options are not applied to it a second time.
  if (host.exists(options.label)) return {};
  if (auto built = host.build(options); !built) return fail(fmt::format("build {} window", options.label), built);
  return {};
}

// Drops the fraction toward zero after clamping to the 32-bit range; a
// value that is not a number counts as 0.
std::int32_t trunc_i32(double value) {
  // This has to come first: comparisons with NaN are false, so it would pass both clamps and reach
  // a cast whose result is undefined.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace

WindowOptions main_window_options() {
  return {std::string(MAIN_WINDOW), "Tavik", 1100, 720, true, true, false, false, true};
}

WindowOptions mini_window_options() {
  return {std::string(MINI_WINDOW), "Tavik", 320, 108, false, false, true, true, false};
}

WindowOptions reminder_window_options() {
  return {std::string(REMINDER_WINDOW), "Tavik", REMINDER_WIDTH, 116, false, false, true, true, false};
}

std::string window_title_for_state(std::string_view state) {
  if (state == "recording") return "Tavik — recording";
  if (state == "paused") return "Tavik — paused";
  // Any other word, the empty one included, gives the idle title; the comparison is exact and
  // case-sensitive.
  return "Tavik — idle";
}

std::string recording_state_of_snapshot(const json::Value& payload) {
  const json::Value* state = payload.find("state");
  // A missing or non-string state reads as "idle"; a string is returned unchecked, even one that
  // window_title_for_state does not know.
  return state != nullptr && state->is_string() ? state->as_string() : "idle";
}

ReminderAction parse_reminder_action(std::string_view word) {
  struct Row {
    std::string_view word;
    ReminderAction action;
  };
  static constexpr Row ROWS[] = {
      {"open", ReminderAction::Open},           {"dismiss", ReminderAction::Dismiss},
      {"start", ReminderAction::Start},         {"stop", ReminderAction::Stop},
      {"snooze_30m", ReminderAction::Snooze30m}, {"snooze_1h", ReminderAction::Snooze1h},
      {"snooze_today", ReminderAction::SnoozeToday}, {"never", ReminderAction::Never},
  };
  for (const Row& row : ROWS) {
    if (row.word == word) return row.action;
  }
  return ReminderAction::Unknown;
}

WindowResult show_window_by_mode(WindowHost& host) {
  // The mini window goes first, and if hiding it fails the main window is not touched. Without a
  // main window the call still succeeds.
  if (host.exists(MINI_WINDOW)) {
    if (auto r = host.hide(MINI_WINDOW); !r) return fail("hide mini window", r);
  }
  if (!host.exists(MAIN_WINDOW)) return {};
  // A failed question counts as "not minimised".
  if (host.is_minimized(MAIN_WINDOW).value_or(false)) {
    if (auto r = host.unminimize(MAIN_WINDOW); !r) return fail("unminimize main window", r);
  }
  if (auto r = host.show(MAIN_WINDOW); !r) return fail("show main window", r);
  if (auto r = host.focus(MAIN_WINDOW); !r) return fail("focus main window", r);
  return {};
}

WindowResult show_window_for_launch(WindowHost& host, std::string_view launch_token) {
  // The token is handed over before the window is shown and focused; without a main window it is
  // dropped.
  if (!launch_token.empty() && host.exists(MAIN_WINDOW)) host.accept_launch_token(MAIN_WINDOW, launch_token);
  return show_window_by_mode(host);
}

WindowResult create_mini_window(WindowHost& host) { return create_window(host, mini_window_options()); }

WindowResult create_reminder_window(WindowHost& host) { return create_window(host, reminder_window_options()); }

WindowResult show_mini_window(WindowHost& host) {
  // The error already names the build step, so it is returned without another prefix.
  if (auto r = create_mini_window(host); !r) return r;
  if (auto r = host.show(MINI_WINDOW); !r) return fail("show mini window", r);
  if (auto r = host.focus(MINI_WINDOW); !r) return fail("focus mini window", r);
  // The main window is hidden last, so a failure to build, show or focus the mini window leaves it
  // on the screen.
  if (host.exists(MAIN_WINDOW)) {
    if (auto r = host.hide(MAIN_WINDOW); !r) return fail("hide main window", r);
  }
  return {};
}

void minimize_main_window(WindowHost& host) {
  if (!host.exists(MAIN_WINDOW)) return;
  if (auto r = host.minimize(MAIN_WINDOW); !r)
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "minimize main window: {}", r.error());
}

std::pair<std::int32_t, std::int32_t> reminder_position(const Monitor& monitor) {
  // Places the window at the monitor's top right corner, one margin in from both edges. The
  // monitor's own numbers are used as they stand, while width and margin are multiplied by its
  // scale. Each product loses its fraction separately: 480.5 and 18.5 take 498 off the right edge,
  // not 499.
  const std::int32_t x = monitor.x + monitor.width - trunc_i32(REMINDER_WIDTH * monitor.scale) -
                         trunc_i32(REMINDER_MARGIN * monitor.scale);
  const std::int32_t y = monitor.y + trunc_i32(REMINDER_MARGIN * monitor.scale);
  return {x, y};
}

WindowResult show_reminder_window(WindowHost& host, ReminderState* state, json::Value payload, int height) {
  if (auto r = create_reminder_window(host); !r) return r;
  // Stored before the event goes out, because "reminder:show" carries only null and not the
  // payload. Without a state object the payload is discarded.
  if (state != nullptr) state->set(std::move(payload));
  (void)host.set_inner_size(REMINDER_WINDOW, REMINDER_WIDTH, height);
  // The monitor under the cursor is preferred, then the main window's, the mini window's and the
  // primary one. If none is found the position is left alone and the window is still shown.
  std::optional<Monitor> monitor = host.monitor_at_cursor();
  if (!monitor && host.exists(MAIN_WINDOW)) monitor = host.monitor_of(MAIN_WINDOW);
  if (!monitor && host.exists(MINI_WINDOW)) monitor = host.monitor_of(MINI_WINDOW);
  if (!monitor) monitor = host.primary_monitor();
  if (monitor) {
    auto [x, y] = reminder_position(*monitor);
    (void)host.set_outer_position(REMINDER_WINDOW, x, y);
  }
  host.emit_to(REMINDER_WINDOW, "reminder:show", "null");
  if (auto r = host.show(REMINDER_WINDOW); !r) return fail("show reminder window", r);
  if (auto r = host.focus(REMINDER_WINDOW); !r) return fail("focus reminder window", r);
  return {};
}

}  // namespace tavik::shell
