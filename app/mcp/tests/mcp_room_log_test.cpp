// What a flood of connections without the token writes to the
// application's log: beside 62 idle connections from a process of its
// own, a client opens connections and resets them as fast as it can, so
// that every newcomer finds the server at its share for such connections
// (or past it). The log is the app's own (the day file in a temporary logs
// folder, standard error captured), with the server's count lines every
// second here instead of every minute.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tavik/foundation/logging.h"
#include "tavik/mcp/mcp_server.h"
#include "tavik/mcp/testing/flood_process.h"
#include "tavik/mcp/testing/gated_tools.h"
#include "tavik/sync/testing/hostile_clients.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::mcp::test {
namespace {

using namespace std::chrono_literals;

constexpr auto FLOOD_FOR = 3s;
constexpr auto SUMMARY_EVERY = 1s;
// The lines of one state over the flood: its first, one a period, and one
// when the server stops.
constexpr std::size_t LINES_PER_STATE = FLOOD_FOR / SUMMARY_EVERY + 2;
// The states such a flood can bring about: the strangers' share full, the
// server full.
constexpr std::size_t STATES = 2;
constexpr std::string_view START_UP = "tavik: the day's first line, written at start-up";

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class McpRoomLogTest : public ::testing::Test {
 protected:
  McpRoomLogTest() { base::reset_logger_for_tests(); }
  ~McpRoomLogTest() override { base::reset_logger_for_tests(); }

  std::string standard_error() {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const std::string& line : m_stderr) text += line + "\n";
    return text;
  }

  tavik::testing::TempDir m_dir;
  std::mutex m_mutex;
  std::vector<std::string> m_stderr;
};

TEST_F(McpRoomLogTest, AFloodOfNewcomersWritesEachStateOnceAndACountAPeriod) {
  foundation::LoggingOptions options;
  options.host = "desk";
  options.host_given = true;
  options.forward_native_logs = false;
  options.stderr_writer = [this](std::string_view line) {
    std::lock_guard lock(m_mutex);
    m_stderr.emplace_back(line);
  };
  const auto today = foundation::init_logging(m_dir.path() / "logs", false, options);
  ASSERT_TRUE(today.has_value()) << today.error();
  TAVIK_LOG_INFO("shell", "{}", START_UP);

  testing::GatedTools tools;
  auto listener = bind_loopback_with_retry(0, false);
  ASSERT_TRUE(listener.has_value());
  const std::uint16_t port = listener->port();
  auto server = McpServer::start(std::move(*listener), {.port = port,
                                                        .token = token_digest("room-token"),
                                                        .tools = tools.host(),
                                                        .log_summary = SUMMARY_EVERY});
  ASSERT_TRUE(server.has_value());
  std::size_t resets = 0;
  {
    testing::FloodProcess idle(TAVIK_LOOPBACK_FLOOD, port, {"127.0.0.2=31", "127.0.0.3=31"});
    ASSERT_EQ(idle.opened(), 62u);
    sync::hostile::RefusalFlood flood(port, "127.0.0.4", 3);
    std::this_thread::sleep_for(FLOOD_FOR);
    resets = flood.resets();
  }
  // Stopping writes what is still counted.
  server->reset();
  foundation::settle_logging();
  ASSERT_GE(resets, 1000u) << "the flood never got going";

  const std::string day = tavik::testing::read_file(*today);
  const std::string errors = standard_error();
  RecordProperty("resets", static_cast<int>(resets));
  RecordProperty("day_warnings", static_cast<int>(count_of(day, "[WARN  mcp::server]")));
  EXPECT_LE(count_of(day, "[WARN  mcp::server]"), STATES * LINES_PER_STATE) << day.substr(0, 4000);
  EXPECT_LE(count_of(errors, "[WARN mcp::server]"), STATES * LINES_PER_STATE) << errors.substr(0, 4000);
  EXPECT_NE(day.find(std::string(START_UP)), std::string::npos);
  // The newcomers were counted, not lost.
  EXPECT_EQ(count_of(day, "] mcp: 56 connections without the token are open; the one that waited longest makes way "
                          "for each newcomer\n"),
            1u);
  const std::regex count_line("mcp: 56 connections without the token are open; ([0-9]+) more made way");
  std::size_t counted = 0;
  for (auto it = std::sregex_iterator(day.begin(), day.end(), count_line); it != std::sregex_iterator(); ++it) {
    counted += std::stoul((*it)[1].str());
  }
  RecordProperty("counted", static_cast<int>(counted));
  EXPECT_GE(counted, 1000u) << "newcomers counted in the log, of " << resets << " resets";
}

}  // namespace
}  // namespace tavik::mcp::test
