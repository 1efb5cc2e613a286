#pragma once
// Tools for a test server: "wait" holds until the gate opens (so a test or
// benchmark can keep every connection serving a request), "throw" fails.
//
// Thread contract: the calls run on the server's tool pool; the gate is
// opened and closed from any thread.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/mcp/tool_host.h"

namespace tavik::mcp::testing {

struct GatedTools {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most_inside = 0;
  bool open = true;

  // Lets every call waiting at the gate, and every later one, through.
  void open_gate() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void close_gate() {
    std::lock_guard lock(mutex);
    open = false;
  }

  ToolHost host() {
    return {.list = [] { return std::vector<ToolDescriptor>{{"wait", "", json::Value(json::Object{})},
                                                            {"throw", "", json::Value(json::Object{})}}; },
            .call = [this](std::string_view name, const json::Value&) -> ToolOutcome {
              if (name == "throw") throw std::runtime_error("tool exploded");
              std::unique_lock lock(mutex);
              ++inside;
              most_inside = std::max(most_inside, inside);
              changed.notify_all();
              changed.wait(lock, [this] { return open; });
              --inside;
              return {.is_error = false, .text = "done"};
            }};
  }
};

}  // namespace tavik::mcp::testing
