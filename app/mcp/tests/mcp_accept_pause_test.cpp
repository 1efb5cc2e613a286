// The wait between accepts that fail for lack of descriptors, as the
// server tells it: doubling while a shortage lasts, and from the shortest
// again once an accept succeeds. Lowers this process's open-file limit, so
// it runs in the flood tests' binary.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "descriptor_limits.h"
#include "tavik/mcp/mcp_server.h"

namespace tavik::mcp::test {
namespace {

constexpr std::string_view PAUSE_TOKEN = "pause-token";

// Each wait between accepts that failed for lack of descriptors, as the
// server tells it.
class AcceptPauses {
 public:
  std::function<void(std::chrono::milliseconds)> hook() {
    return [this](std::chrono::milliseconds pause) {
      std::lock_guard lock(m_mutex);
      m_seen.push_back(pause);
      m_changed.notify_all();
    };
  }
  // Whether `count` waits have begun within 20 seconds.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_seen.size() >= count; });
  }
  std::vector<std::chrono::milliseconds> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::chrono::milliseconds> m_seen;
};

// Two shortages of descriptors with a recovery between them: the second
// starts again at the shortest wait, not at the longest the first reached.
TEST(McpAcceptPauses, ASecondShortageStartsAgainAtTheShortestWait) {
  AcceptPauses pauses;
  auto listener = bind_loopback_with_retry(0, false);
  ASSERT_TRUE(listener.has_value());
  const std::uint16_t port = listener->port();
  auto server = McpServer::start(std::move(*listener), {.port = port,
                                                        .token = token_digest(PAUSE_TOKEN),
                                                        .tools = {},
                                                        .on_accept_pause = pauses.hook()});
  ASSERT_TRUE(server.has_value());
  const std::vector<int> first = unconnected_sockets(1);
  const std::vector<int> second = unconnected_sockets(1);
  {
    ScopedOpenFileLimit limit(static_cast<rlim_t>(lowest_free_descriptor()));
    ASSERT_TRUE(limit.set());
    connect_all(first, port);
    ASSERT_TRUE(pauses.wait_for(4));
  }
  // Descriptors are back: the waiting connection is taken, then let go.
  ASSERT_TRUE(holds_connections(**server, 1));
  const std::size_t first_shortage = pauses.seen().size();
  ::close(first[0]);
  ASSERT_TRUE(holds_connections(**server, 0));
  {
    ScopedOpenFileLimit limit(static_cast<rlim_t>(lowest_free_descriptor()));
    ASSERT_TRUE(limit.set());
    connect_all(second, port);
    ASSERT_TRUE(pauses.wait_for(first_shortage + 2));
  }
  ASSERT_TRUE(holds_connections(**server, 1));
  const auto seen = pauses.seen();
  using std::chrono::milliseconds;
  EXPECT_EQ(std::vector<milliseconds>(seen.begin(), seen.begin() + 4),
            (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(80)}));
  EXPECT_EQ(seen[first_shortage], milliseconds(10)) << "the second shortage's first wait";
  EXPECT_EQ(seen[first_shortage + 1], milliseconds(20));
  ::close(second[0]);
}

}  // namespace
}  // namespace tavik::mcp::test
