/*
 * Stands in for the real window host by keeping windows in a map and writing operations to a log
 * as short texts. Window changes go through set(), which uses op() to log the request and to
 * refuse it when the test listed it in failing; only an accepted request alters the stored window.
 * Monitors are plain fields that the test fills in and the queries return.
 */
#pragma once
// A window host that records every operation, for the window logic tests.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tavik/shell/window_host.h"

namespace tavik::shell::testing {

class FakeWindowHost : public WindowHost {
 public:
  struct Window {
    WindowOptions options;
    bool visible = false;
    bool minimized = false;
    int x = 0;
    int y = 0;
  };

  std::map<std::string, Window, std::less<>> windows;
  // Entries for window changes hold the operation and the label only: a resize is "size main", and
  // its numbers are read from the stored window.
  std::vector<std::string> log;  // "show main", "emit main tavik://close/ask null", ...
  std::set<std::string> failing;  // operations that fail, as "show main"
  std::optional<Monitor> cursor_monitor;
  std::map<std::string, Monitor, std::less<>> window_monitors;
  std::optional<Monitor> primary;

  // Puts a window in place as a starting state. It leaves no log entry and cannot be refused,
  // unlike build().
  void add(const WindowOptions& options, bool visible) { windows[options.label] = Window{options, visible}; }

  bool exists(std::string_view label) override { return windows.contains(label); }
  WindowResult build(const WindowOptions& options) override {
    // A refused build returns before the map is touched, so the window does not exist afterwards.
    if (auto r = op("build", options.label); !r) return r;
    windows[options.label] = Window{options, options.visible};
    return {};
  }
  WindowResult show(std::string_view label) override { return set(label, "show", [](Window& w) { w.visible = true; }); }
  WindowResult hide(std::string_view label) override { return set(label, "hide", [](Window& w) { w.visible = false; }); }
  WindowResult focus(std::string_view label) override { return set(label, "focus", [](Window&) {}); }
  void accept_launch_token(std::string_view label, std::string_view token) override {
    log.push_back("token " + std::string(label) + " " + std::string(token));
  }
  WindowResult minimize(std::string_view label) override {
    return set(label, "minimize", [](Window& w) { w.minimized = true; });
  }
  WindowResult unminimize(std::string_view label) override {
    return set(label, "unminimize", [](Window& w) { w.minimized = false; });
  }
  std::expected<bool, std::string> is_minimized(std::string_view label) override {
    // A query, so it is not logged, though it can be made to fail with "is_minimized main".
    // Otherwise the label must name an existing window.
    if (failing.contains("is_minimized " + std::string(label))) return std::unexpected("no answer");
    return windows.find(label)->second.minimized;
  }
  WindowResult set_inner_size(std::string_view label, int width, int height) override {
    return set(label, "size", [&](Window& w) {
      w.options.width = width;
      w.options.height = height;
    });
  }
  WindowResult set_outer_position(std::string_view label, int x, int y) override {
    return set(label, "position", [&](Window& w) {
      w.x = x;
      w.y = y;
    });
  }
  std::optional<Monitor> monitor_at_cursor() override { return cursor_monitor; }
  std::optional<Monitor> monitor_of(std::string_view label) override {
    auto it = window_monitors.find(label);
    if (it == window_monitors.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Monitor> primary_monitor() override { return primary; }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    log.push_back("emit " + std::string(label) + " " + std::string(event) + " " + std::string(payload));
  }

 private:
  WindowResult op(std::string_view name, std::string_view label) {
    std::string entry = std::string(name) + " " + std::string(label);
    // Logged before the refusal is looked up, so a test also sees attempts that failed.
    log.push_back(entry);
    if (failing.contains(entry)) return std::unexpected(std::string("refused"));
    return {};
  }
  // The window must be in the map, since the lookup is used without a check. On a refusal the
  // change is not run and the window keeps its state.
  template <class F>
  WindowResult set(std::string_view label, std::string_view name, F change) {
    if (auto r = op(name, label); !r) return r;
    change(windows.find(label)->second);
    return {};
  }
};

}  // namespace tavik::shell::testing
