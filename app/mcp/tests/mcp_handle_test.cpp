/*
 * Drives one McpHandle through the settings, token and thread identity that its hooks report, and
 * checks over real loopback sockets which server, if any, answers afterwards. The hooks read the
 * fixture's fields at the moment they are called, so a test changes a field, calls apply_state()
 * and then looks at running(), running_port() or the status of a ping. A changed field has no
 * effect before that call. By default the work is done before apply_state() returns; the last test
 * has it moved to a worker, which must be joined before the outcome is checked.
 */
#include "tavik/mcp/mcp_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tavik/mcp/testing/raw_http.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/leased_port.h"

namespace tavik::mcp {
namespace {

using testing::parse_answer;
using testing::post;
using testing::round_trip;

// Has no "jsonrpc" member. The tests look only at the HTTP status of its answer, not at the body.
constexpr std::string_view HANDLE_PING = R"({"id":1,"method":"ping"})";

// A port the handle binds later, and binds again after a stop: one found
// free by binding port 0 may be another test's by then.
std::uint16_t free_port() { return tavik::testing::lease_port(); }

std::string auth(std::string_view token) { return "Authorization: Bearer " + std::string(token) + "\r\n"; }

class McpHandleTest : public ::testing::Test {
 protected:
  // The hooks capture `this`, and the default member initialisers have already run here, so the
  // handle sees complete settings from its first call.
  McpHandleTest() {
    McpHandleHooks hooks;
    hooks.settings = [this] { return m_settings; };
    // Three outcomes: an error when m_token_error is set, which wins even if m_token holds a
    // value; an empty optional for a locked vault; otherwise a fresh SecretText. The return type
    // is spelled out because the three returns differ in type.
    hooks.current_token = [this]() -> std::expected<std::optional<vault::SecretText>, foundation::AppError> {
      if (m_token_error) return std::unexpected(*m_token_error);
      if (!m_token) return std::optional<vault::SecretText>();
      return std::optional<vault::SecretText>(vault::SecretText(*m_token));
    };
    hooks.tools = [] {
      return ToolHost{.list = [] { return std::vector<ToolDescriptor>{}; },
                      .call = [](std::string_view, const json::Value&) { return ToolOutcome{}; }};
    };
    hooks.on_ui_thread = [this] { return std::this_thread::get_id() == m_ui_thread; };
    hooks.spawn_blocking = [this](std::function<void()> job) {
      ++m_spawned;
      // Assigning over a jthread that is still joinable joins it first, so at most one job runs at
      // a time.
      m_worker = std::jthread([job = std::move(job)] { job(); });
    };
    m_handle = std::make_unique<McpHandle>(std::move(hooks));
  }

  int ping(std::uint16_t port, std::string_view token) {
    return parse_answer(round_trip(port, post(port, HANDLE_PING, auth(token)))).status;
  }

  McpSettings m_settings{.enabled = true, .port = free_port()};
  std::optional<std::string> m_token = "first-token";
  std::optional<foundation::AppError> m_token_error;
  // A default id equals that of no running thread, so on_ui_thread answers false until a test
  // stores its own id here.
  std::thread::id m_ui_thread;
  int m_spawned = 0;
  std::jthread m_worker;
  // Declared last, so destroyed first: the fields its hooks read outlive it.
  std::unique_ptr<McpHandle> m_handle;
};

TEST_F(McpHandleTest, StartsOnlyWhenEnabledWithTheVaultOpen) {
  m_settings.enabled = false;
  // Having nothing to start is a success; only running() tells the difference.
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_FALSE(m_handle->running());

  m_settings.enabled = true;
  m_token.reset();  // the vault is locked
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_FALSE(m_handle->running());

  m_token = "first-token";
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_TRUE(m_handle->running());
  EXPECT_EQ(m_handle->running_port(), m_settings.port);
  EXPECT_EQ(ping(m_settings.port, "first-token"), 200);

  m_token.reset();  // locked again: stopped
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_FALSE(m_handle->running());

  m_token = "first-token";
  // The server is already down from the lock above: this checks that an unlock alone does not
  // start it while the setting is off.
  m_settings.enabled = false;
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_FALSE(m_handle->running());
}

// Every round binds the port that the round before has just given up, with no pause between, so a
// stop that left the port held would fail a later start.
TEST_F(McpHandleTest, ALockAndAnUnlockInQuickSuccessionStartTheServerAgain) {
  for (int round = 0; round < 20; ++round) {
    m_token = "first-token";
    ASSERT_TRUE(m_handle->apply_state().has_value()) << round;
    EXPECT_TRUE(m_handle->running());
    m_token.reset();
    ASSERT_TRUE(m_handle->apply_state().has_value()) << round;
    EXPECT_FALSE(m_handle->running());
  }
}

TEST_F(McpHandleTest, AnApplyWithNothingChangedKeepsTheServerAndItsConnections) {
  ASSERT_TRUE(m_handle->apply_state().has_value());
  // A kept-alive connection of the first server survives a second apply.
  const int fd = testing::connect_loopback(m_settings.port);
  ASSERT_GE(fd, 0);
  // Without a "Connection: close" field an HTTP/1.1 connection stays open, which lets the same
  // text be sent twice on one socket.
  const std::string keep = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_settings.port) + "\r\n" +
                           auth("first-token") + "Content-Length: " + std::to_string(HANDLE_PING.size()) + "\r\n\r\n" +
                           std::string(HANDLE_PING);
  testing::send_all(fd, keep);
  char buffer[512];
  ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
  ASSERT_TRUE(m_handle->apply_state().has_value());
  testing::send_all(fd, keep);
  const ssize_t again = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  // recv gives 0 for a connection the server closed and -1 for an error. Passing this check also
  // means that the 12 characters of "HTTP/1.1 200" compared below were really read.
  ASSERT_GT(again, 12);
  EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 200");
}

TEST_F(McpHandleTest, ANewTokenRestartsOnTheSamePortAndTheOldOneIsRefused) {
  ASSERT_TRUE(m_handle->apply_state().has_value());
  m_token = "second-token";
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_EQ(m_handle->running_port(), m_settings.port);
  // The 401 shows that the new server answers on the port, since the old one would have accepted
  // this token.
  EXPECT_EQ(ping(m_settings.port, "first-token"), 401);
  EXPECT_EQ(ping(m_settings.port, "second-token"), 200);
}

TEST_F(McpHandleTest, ANewPortMovesTheServer) {
  ASSERT_TRUE(m_handle->apply_state().has_value());
  const std::uint16_t old_port = m_settings.port;
  m_settings.port = free_port();
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_EQ(m_handle->running_port(), m_settings.port);
  EXPECT_EQ(ping(m_settings.port, "first-token"), 200);
  // The old listener is closed.
  for (int fd = testing::connect_loopback(old_port); fd >= 0; fd = testing::connect_loopback(old_port)) {
    ::close(fd);
    // The old listener may close a little after apply_state() returns, so connecting is repeated
    // until it is refused; leaving the loop is the check itself.
    std::this_thread::yield();
  }
}

TEST_F(McpHandleTest, APortAnotherListenerHoldsFailsAndLeavesNoServer) {
  ASSERT_TRUE(m_handle->apply_state().has_value());
  // Port 0 lets the system choose, and `other` keeps the listener open to the end of the test, so
  // the port stays taken.
  auto other = bind_loopback_with_retry(0, false);
  ASSERT_TRUE(other.has_value());
  m_settings.port = other->port();
  const auto applied = m_handle->apply_state();
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), foundation::AppError::io("mcp: bind 127.0.0.1:" + std::to_string(other->port()) +
                                                      ": Address already in use (os error 98)"));
  // The server that ran on the earlier port is gone too: a failed move does not fall back to it.
  EXPECT_FALSE(m_handle->running());
  EXPECT_FALSE(m_handle->port_available(other->port()));
}

// Unlike an empty token, which means locked and stops the server, an error says nothing about the
// vault, so the state stays as it was.
TEST_F(McpHandleTest, AFailedTokenReadLeavesTheRunningServerAlone) {
  ASSERT_TRUE(m_handle->apply_state().has_value());
  m_token_error = foundation::AppError::io("save failed");
  EXPECT_FALSE(m_handle->apply_state().has_value());
  EXPECT_TRUE(m_handle->running());
}

// Settings and token are the same at both applies, so comparing them is not enough to decide that
// nothing needs doing: the handle must also notice that the server has ended.
TEST_F(McpHandleTest, AServerWhoseTaskEndedReportsNotRunningAndTheNextApplyStartsIt) {
  ASSERT_TRUE(m_handle->apply_state().has_value());
  m_handle->end_server_task_for_tests();
  while (m_handle->running()) std::this_thread::yield();
  EXPECT_EQ(m_handle->running_port(), std::nullopt);
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_TRUE(m_handle->running());
  EXPECT_EQ(ping(m_settings.port, "first-token"), 200);
}

TEST_F(McpHandleTest, TheLogTellsTheLifeOfTheServerAndNeverItsToken) {
  tavik::testing::CapturedLog log;
  m_token.reset();
  ASSERT_TRUE(m_handle->apply_state().has_value());
  m_token = "first-token";
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_EQ(ping(m_settings.port, "wrong-token"), 401);
  EXPECT_EQ(ping(m_settings.port, "first-token"), 200);
  m_token = "second-token";
  ASSERT_TRUE(m_handle->apply_state().has_value());
  m_handle.reset();  // every server stopped and waited for
  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.target != "mcp::server") continue;
    lines.push_back(record.message);
    // Each token used here contains the word "token", so this one search covers the right ones and
    // the wrong one.
    EXPECT_EQ(record.message.find("token"), std::string::npos) << record.message;
  }
  const std::string listening = "mcp: listening on http://127.0.0.1:" + std::to_string(m_settings.port) + "/mcp";
  // An old server drains on its own thread while the new one starts, so
  // only the first line has a fixed place.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "mcp: enabled but vault locked; starts when it opens");
  // Sorted, the messages go by the letter after "mcp: ": e, l, s. Two starts and two stops are
  // expected, one pair for each accepted token.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"mcp: enabled but vault locked; starts when it opens", listening,
                                             listening, "mcp: stopped", "mcp: stopped"}));
}

TEST_F(McpHandleTest, PortAvailability) {
  ASSERT_TRUE(m_handle->apply_state().has_value());
  // The running server holds this port itself, yet it counts as available, unlike the port of
  // another listener below.
  EXPECT_TRUE(m_handle->port_available(m_settings.port)) << "the server's own port";
  EXPECT_TRUE(m_handle->port_available(free_port()));
  auto other = bind_loopback_with_retry(0, false);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(m_handle->port_available(other->port()));
}

TEST_F(McpHandleTest, AnApplyFromTheUiThreadBindsOnAWorker) {
  // From here on_ui_thread is true for the test's thread and false for the worker's.
  m_ui_thread = std::this_thread::get_id();
  ASSERT_TRUE(m_handle->apply_state().has_value());
  EXPECT_EQ(m_spawned, 1);
  // apply_state() may return before the worker has bound the port, so its success does not yet
  // mean a running server.
  m_worker.join();
  EXPECT_TRUE(m_handle->running());
  // A restart on the same port (the one that may wait for the port) too.
  m_token = "second-token";
  ASSERT_TRUE(m_handle->apply_state().has_value());
  // The count runs over the whole test: one job for each apply.
  EXPECT_EQ(m_spawned, 2);
  m_worker.join();
  EXPECT_EQ(ping(m_settings.port, "second-token"), 200);
}

}  // namespace
}  // namespace tavik::mcp
