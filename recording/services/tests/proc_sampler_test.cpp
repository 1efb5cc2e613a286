/*
 * Checks the parsing of two /proc text formats, the arithmetic that turns raw readings into a
 * record, and the thread that writes records to a JSONL file. The arithmetic tests feed the
 * sampler from a scripted process, so their results do not depend on load. The thread test uses
 * real clocks and a real file, and so accepts a range of record counts.
 */
#include "tavik/recorder_services/proc_sampler.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/testing/temp_dir.h"

namespace tavik::recorder_services {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ProcFiles, CpuTicksAreUserPlusSystemAfterAnyCommandName) {
  // Counted after the closing parenthesis, S is the first field and the numbers 120 and 35 are the
  // twelfth and thirteenth; their sum is the 155 expected below.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 120 35 0 0 20 0 4 0 900 0 0";
  EXPECT_EQ(parse_stat_cpu_ticks("42 (tavik)" + tail), 155u);
  // The name itself may hold spaces and parentheses, so fields must be counted from the last
  // closing one; from the first, the numbers would shift.
  EXPECT_EQ(parse_stat_cpu_ticks("42 (odd) name (x)" + tail), 155u);
  EXPECT_EQ(parse_stat_cpu_ticks("42 tavik" + tail), std::nullopt);
  EXPECT_EQ(parse_stat_cpu_ticks("42 (tavik) S 1 2 3"), std::nullopt);
  EXPECT_EQ(parse_statm_resident_pages("5000 1200 300 10 0 900 0\n"), 1200u);
  EXPECT_EQ(parse_statm_resident_pages("5000"), std::nullopt);
  // This process's own files can be read.
  EXPECT_TRUE(own_process_readers().cpu_time_ns().has_value());
  EXPECT_GT(own_process_readers().rss_bytes().value_or(0), 0u);
}

// A process whose processor time and clock the test moves by hand.
struct ScriptedProcess {
  std::optional<std::uint64_t> cpu_ns = 0;
  std::uint64_t rss = 0;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

  // The readers capture this object's address, so it must outlive the sampler and stay where it
  // is.
  ProcReaders readers() {
    return ProcReaders{[this] { return cpu_ns; }, [this] { return std::optional(rss); }, [this] { return now; }};
  }
};

TEST(ProcSampler, TheShareIsOfOneProcessorSinceThePreviousSample) {
  ScriptedProcess p;
  ProcSampler sampler(p.readers());
  struct Step {
    std::chrono::milliseconds elapsed;
    std::uint64_t busy_ns;
    float expected;
  };
  // Busy time over elapsed time, rounded to one decimal: 4 s in 2 s is 200, since the share is not
  // divided by the number of processors, and 1 s in 3 s is 33.3.
  for (const Step s : {Step{5000ms, 0, 0.0F}, Step{5000ms, 5'000'000'000, 100.0F}, Step{2000ms, 4'000'000'000, 200.0F},
                       Step{3000ms, 1'000'000'000, 33.3F}, Step{3000ms, 1'999'999'999, 66.7F}}) {
    p.now += s.elapsed;
    *p.cpu_ns += s.busy_ns;
    EXPECT_FLOAT_EQ(sampler.sample().cpu_pct, s.expected) << s.busy_ns;
  }
}

TEST(ProcSampler, AnUnreadableProcessorTimeReportsZeroTwice) {
  ScriptedProcess p;
  ProcSampler sampler(p.readers());
  p.now += 1s;
  p.cpu_ns.reset();
  EXPECT_EQ(sampler.sample().cpu_pct, 0.0F);
  p.now += 1s;
  // The failed reading dropped the baseline; against the old one, 10 s in 2 s would have given
  // 500.
  p.cpu_ns = 10'000'000'000;
  EXPECT_EQ(sampler.sample().cpu_pct, 0.0F);  // nothing to compare with
  p.now += 1s;
  *p.cpu_ns += 500'000'000;
  EXPECT_FLOAT_EQ(sampler.sample().cpu_pct, 50.0F);
}

TEST(ProcSampler, MemoryIsInMebibytesAndThreadsAreNeverReported) {
  ScriptedProcess p;
  p.rss = 3 * 1048576 + 524288;
  ProcSampler sampler(p.readers());
  p.now -= 1s;  // a clock going backwards counts as no time, not a division by zero
  const ProcStats stats = sampler.sample();
  EXPECT_FLOAT_EQ(stats.rss_mb, 3.5F);
  EXPECT_EQ(stats.threads, std::nullopt);
  EXPECT_TRUE(stats.thread_cpu.empty());
}

TEST(ProcSamplerThread, WritesARecordEachPeriodAndALastOneAtStop) {
  for (const auto period : {std::chrono::milliseconds(10s), std::chrono::milliseconds(100ms)}) {
    tavik::testing::TempDir dir;
    const auto path = dir / "telemetry.jsonl";
    std::chrono::steady_clock::duration ran{};
    {
      // This inner scope destroys the sampler and then the sink before the file is read.
      auto sink = spawn_jsonl_writer(path, "test-telemetry");
      ASSERT_TRUE(sink);
      const auto started = std::chrono::steady_clock::now();
      auto sampler = spawn_proc_sampler(*sink, period);
      ASSERT_NE(sampler, nullptr);
      std::this_thread::sleep_for(450ms);
      const auto before = std::chrono::steady_clock::now();
      sampler->stop();
      EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
      ran = std::chrono::steady_clock::now() - started;
    }
    // One record per whole period that passed, and the last one at stop.
    const auto lines = read_lines(path);
    // Integer division: a 10 s period gives 0 whole periods, so exactly one record, the one from
    // stop. At 100 ms about 4 periods pass, and 3 to 5 records are accepted so that a late thread
    // does not fail the test.
    const auto periods = static_cast<std::size_t>(ran / period);
    EXPECT_GE(lines.size(), std::min<std::size_t>(periods, 2) + 1) << period.count();
    EXPECT_LE(lines.size(), periods + 1) << period.count();
    for (const std::string& line : lines) {
      EXPECT_NE(line.find("\"kind\":\"proc\""), std::string::npos) << line;
      EXPECT_NE(line.find("\"threads\":null,\"thread_cpu\":[]"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tavik::recorder_services
