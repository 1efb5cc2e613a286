// What a flood of refused connections writes to the application's day log:
// one client on one address holds its share of connections in handshakes
// that never start and, in between, connects and resets as fast as it can.
// The log is the app's own (the day file in a temporary logs folder), at
// its normal level and with DEBUG on; the count lines come every second
// here instead of every minute.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "sync_server_fixture.h"
#include "tavik/sync/testing/hostile_clients.h"
#include "tavik/foundation/logging.h"

namespace tavik::sync::test {
namespace {

using namespace std::chrono_literals;
using hostile::RefusalFlood;

constexpr auto FLOOD_FOR = 4s;
constexpr auto SUMMARY_EVERY = 1s;
// The count lines of one address's run of one kind over the flood: its
// first line, one a period, and one when the server stops.
constexpr std::size_t LINES_PER_RUN = FLOOD_FOR / SUMMARY_EVERY + 2;

struct LogFolder {
  std::size_t lines = 0;
  std::uintmax_t bytes = 0;
  std::string text;
};

LogFolder read_logs(const std::filesystem::path& folder) {
  LogFolder logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string text = read_file(entry.path());
    logs.bytes += text.size();
    logs.lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    logs.text += text;
  }
  return logs;
}

struct LogCase {
  const char* name;
  bool verbose;
  // Runs of refusals the flood may cause at this level: at INFO its
  // address's full share; with DEBUG also its rate, its handshakes that
  // made way for the phone's, stalled or failed.
  std::size_t runs;
  // The server's own lines: listening, the phone's hello, the stop.
  std::size_t other_lines;
};

class RefusalLogTest : public SyncServerFixture, public ::testing::WithParamInterface<LogCase> {
 protected:
  RefusalLogTest() {
    m_services.limits.handshake_deadline = SyncServerLimits{}.handshake_deadline;
    m_services.limits.refusal_summary = SUMMARY_EVERY;
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
  }
  ~RefusalLogTest() override { base::reset_logger_for_tests(); }

  std::filesystem::path logs() const { return profile() / "logs"; }

  void use_the_day_log(bool verbose) {
    base::reset_logger_for_tests();
    foundation::LoggingOptions options;
    options.host = "desk";
    options.host_given = true;
    options.forward_native_logs = false;
    options.stderr_writer = [](std::string_view) {};
    ASSERT_TRUE(foundation::init_logging(logs(), verbose, options).has_value());
  }

  std::string hello() const { return R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})"; }

  TlsPhone m_phone;
};

TEST_P(RefusalLogTest, AFloodOfRefusedConnectionsAddsABoundedNumberOfLines) {
  use_the_day_log(GetParam().verbose);
  ASSERT_TRUE(start().listening);
  const LogFolder before = read_logs(logs());
  std::size_t resets = 0;
  {
    RefusalFlood flood(port(), "127.0.0.2", 8);
    std::this_thread::sleep_for(FLOOD_FOR / 2);
    // The phone is still served while the flood goes on.
    const auto answer = ask(m_phone, "POST", "/hello", hello());
    EXPECT_TRUE(answer && answer->status == 200);
    std::this_thread::sleep_for(FLOOD_FOR / 2);
    resets = flood.resets();
  }
  // Stopping writes what is still counted.
  m_server.reset();
  const LogFolder after = read_logs(logs());
  const std::size_t lines = after.lines - before.lines;
  const std::uintmax_t bytes = after.bytes - before.bytes;
  RecordProperty("resets", static_cast<int>(resets));
  RecordProperty("log_lines", static_cast<int>(lines));
  RecordProperty("log_bytes", static_cast<int>(bytes));
  ASSERT_GE(resets, 1000u) << "the flood never got going";

  const std::size_t most_lines = GetParam().runs * LINES_PER_RUN + GetParam().other_lines;
  EXPECT_LE(lines, most_lines) << after.text.substr(0, 4000);
  EXPECT_LE(bytes, most_lines * 200);
  // The refusals were counted, not lost: the first line and the counts.
  const std::string added = after.text;
  EXPECT_NE(added.find("sync: ::ffff:127.0.0.2 already holds 8 connections; this one is dropped"), std::string::npos);
  const std::regex count_line(":127\\.0\\.0\\.2 already holds 8 connections; ([0-9]+) more were dropped in [0-9]+ s");
  std::size_t counted = 0;
  for (auto it = std::sregex_iterator(added.begin(), added.end(), count_line); it != std::sregex_iterator(); ++it) {
    counted += std::stoul((*it)[1].str());
  }
  EXPECT_GE(counted, resets / 2) << "refusals counted in the log, of " << resets << " resets";
}

INSTANTIATE_TEST_SUITE_P(Levels, RefusalLogTest,
                         ::testing::Values(LogCase{"Info", false, 1, 8}, LogCase{"Debug", true, 5, 12}),
                         [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::sync::test
