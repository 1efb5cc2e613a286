/*
 * Checks how EventHub hands an event to its two audiences: pages, through one sink that gets the
 * payload as JSON text, and back-end listeners, which get the value itself. The second test has a
 * listener emit again while several threads emit at once.
 */
#include "tavik/shell/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavik::shell {
namespace {

// One call of the page sink. An empty target stands for an emit to all pages, a label for an
// emit_to.
struct Delivery {
  std::optional<std::string> target;
  std::string event;
  std::string payload;
  bool operator==(const Delivery&) const = default;
};

TEST(EventHubTest, EmitReachesEveryPageAndTheBackEndListeners) {
  EventHub hub;
  std::vector<Delivery> pages;
  hub.set_page_sink([&](std::optional<std::string> target, std::string event, std::string payload) {
    pages.push_back({std::move(target), std::move(event), std::move(payload)});
  });
  std::vector<json::Value> heard;
  const auto id = hub.listen("library:changed", [&](const json::Value& payload) { heard.push_back(payload); });
  hub.listen("settings:changed", [&](const json::Value&) { FAIL() << "another event's listener ran"; });

  json::Object change;
  change["kind"] = "updated";
  change["session_id"] = "s1";
  hub.emit("library:changed", json::Value(change));
  hub.emit_to("main", "tavik://close/ask", json::Value());

  EXPECT_EQ(pages, (std::vector<Delivery>{{std::nullopt, "library:changed", "{\"kind\":\"updated\",\"session_id\":\"s1\"}"},
                                          {"main", "tavik://close/ask", "null"}}));
  EXPECT_EQ(heard, std::vector<json::Value>{json::Value(change)});

  hub.unlisten(id);
  hub.emit("library:changed", json::Value());
  EXPECT_EQ(heard.size(), 1u);
}

TEST(EventHubTest, AListenerMayEmitAndEmittersMayRunOnManyThreads) {
  EventHub hub;
  std::atomic<int> echoes{0};
  // The inner emit runs while the outer one is still calling its listener, so the hub must not
  // hold a plain lock across that call.
  hub.listen("ping", [&](const json::Value&) { hub.emit("pong", json::Value()); });
  hub.listen("pong", [&](const json::Value&) { ++echoes; });
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) hub.emit("ping", json::Value(i));
    });
  }
  // Destroying the jthreads joins them, so the count is read after all 4 x 250 = 1000 emits have
  // ended.
  threads.clear();
  EXPECT_EQ(echoes.load(), 1000);
}

}  // namespace
}  // namespace tavik::shell
