/*
 * Checks the text of the performance and telemetry log lines, the salted ids that replace process
 * names, the reading of system figures, and the thread that logs while a recording runs. The
 * formatting tests use fixed samples, so their expected strings are exact. The system tests first
 * parse fixed text and then read the live machine, where only loose bounds can hold. The sampler
 * test needs real time, and watches a captured log for lines with the target "perf".
 */
#include "tavik/foundation/perf_sampler.h"

#include <gtest/gtest.h>

#include <thread>

#include "../src/proc_view.h"
#include "tavik/testing/captured_log.h"

namespace tavik::foundation {
namespace {

using namespace std::chrono_literals;

PerfSample base_sample() {
  PerfSample s;
  s.mem_used_mb = 5000;
  s.mem_total_mb = 16000;
  s.mem_avail_mb = 11000;
  s.swap_used_mb = 0;
  s.swap_total_mb = 2048;
  s.load_1m = 1.005;
  s.self_mb = 412;
  s.self_cpu = 12.25F;
  return s;
}

TEST(PerfLine, PrintsTopAndWhisperPartsOnlyWhenThereIsSomethingToShow) {
  PerfSample s = base_sample();
  // 1.005 is a little below its decimal in binary, 12.25 a tie: both round
  // from their exact binary value, ties to even.
  const std::string head = "mem=5000/16000MB avail=11000MB swap=0/2048MB load=1.00 self=412MB/12.2%";
  EXPECT_EQ(perf_line(s), head);

  // Shares are printed without decimals: 49.5 becomes 50% and 0.4 becomes 0%. The list is cleared
  // again below so that the next line shows the whisper part alone.
  s.top = {TopProcess{"p0000beef", 900, 49.5F}, TopProcess{"p0000beef", 10, 0.4F}};
  EXPECT_EQ(perf_line(s), head + " top=[p0000beef 900MB/50%, p0000beef 10MB/0%]");

  s.top.clear();
  s.asr = LiveAsrFigures{120, 3, 8000, 400, 900, 17, 500, 41, false};
  EXPECT_EQ(perf_line(s),
            head + " whisper=[decode:120ms wait:3ms win:8000ms backlog:400ms(max 900) n:17 hop:500ms rho:0.41]");
  // The ratio is stored in hundredths, so 41 printed as 0.41 above. Zero must still print as 0.00,
  // and the floor flag only appends a word inside the bracket.
  s.asr->rho_x100 = 0;
  s.asr->floor = true;
  EXPECT_TRUE(perf_line(s).ends_with(" rho:0.00 FLOOR]")) << perf_line(s);
}

TEST(ProcessHashId, IsStableWithinARunAndDiffersAcrossRuns) {
  const std::uint64_t salt = perf_run_salt(1'700'000'000'000'000'000ULL, 4242);
  // The second argument is shifted up by 32 bits before the XOR, so the low half of the salt comes
  // from the first argument alone.
  EXPECT_EQ(salt, 1'700'000'000'000'000'000ULL ^ (4242ULL << 32));
  const std::string id = process_hash_id(salt, "firefox-esr");
  // One letter and eight hex digits carry 32 bits. Two names can therefore share an id in
  // principle; the inequalities below hold for these particular inputs.
  ASSERT_EQ(id.size(), 9u);
  EXPECT_EQ(id[0], 'p');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), std::string::npos) << id;
  EXPECT_EQ(process_hash_id(salt, "firefox-esr"), id);
  EXPECT_NE(process_hash_id(salt + 1, "firefox-esr"), id);
  EXPECT_NE(process_hash_id(salt, "firefox"), id);
  // Invalid bytes hash as their replacement character.
  EXPECT_EQ(process_hash_id(salt, "a\xff"), process_hash_id(salt, "a\xef\xbf\xbd"));
}

TEST(TelemetryLogLine, RoundsTheMemoryHalfAwayFromZeroAndHasNoThreadCount) {
  EXPECT_EQ(telemetry_log_line(3.25F, 455.5F, std::nullopt), "cpu=3.2% rss=456 MB threads=?");
  // A negative size prints as 0 MB instead of -2, and a known thread count takes the place of the
  // question mark.
  EXPECT_EQ(telemetry_log_line(0, -2.0F, 7), "cpu=0.0% rss=0 MB threads=7");
}

TEST(ProcView, ReadsMemoryLoadAndThisProcess) {
  const MemoryFigures m =
      parse_meminfo("MemTotal:       16384 kB\nMemFree:  1 kB\nMemAvailable:    8192 kB\nSwapTotal: 0 kB\n");
  // A kB in this text is 1024 bytes, so 16384 kB becomes 16777216 bytes.
  EXPECT_EQ(m.total_bytes, 16384u * 1024);
  EXPECT_EQ(m.available_bytes, 8192u * 1024);
  // The text has no SwapFree line; an absent field reads as 0 and is not an error. The empty load
  // text below is treated the same way.
  EXPECT_EQ(m.swap_free_bytes, 0u);
  EXPECT_DOUBLE_EQ(parse_loadavg("0.52 0.40 0.31 1/523 9999\n"), 0.52);
  EXPECT_EQ(parse_loadavg(""), 0.0);

  ProcView view;
  EXPECT_GT(view.memory().total_bytes, 0u);
  view.refresh_processes();
  const auto& processes = view.processes();
  const auto self = std::find_if(processes.begin(), processes.end(),
                                 [](const ProcessFigures& p) { return p.pid == static_cast<std::uint32_t>(getpid()); });
  // This has to be fatal: the lines below dereference self, which is the end iterator when this
  // process is not in the list.
  ASSERT_NE(self, processes.end());
  EXPECT_GT(self->rss_bytes, 0u);
  EXPECT_FALSE(self->name.empty());
}

// Counts the sampler's lines and checks their start on the way. The check is not fatal, so a
// malformed line is still counted, and it is repeated on every call while the test polls.
std::size_t perf_lines(const tavik::testing::CapturedLog& log) {
  std::size_t count = 0;
  for (const auto& record : log.records()) {
    if (record.target == "perf") {
      EXPECT_TRUE(record.message.starts_with("mem=")) << record.message;
      ++count;
    }
  }
  return count;
}

TEST(PerfSampler, LogsOnlyWhileARecordingRunsAndTheLogTakesInfo) {
  struct Case {
    bool recording;
    base::LogLevel level;
    bool lines;
  };
  for (const Case c : {Case{false, base::LogLevel::Info, false}, Case{true, base::LogLevel::Warn, false},
                       Case{true, base::LogLevel::Info, true}}) {
    // Stands outside the inner block so that it outlives the sampler's thread. The final count is
    // taken after that thread has stopped, when it can add no more lines.
    tavik::testing::CapturedLog log(c.level);
    {
      // The callback holds a reference to c, so the sampler has to be gone before the loop moves
      // on to the next case.
      auto sampler = start_perf_sampler(0, [&] { return c.recording; });
      // A line comes within a few slices; without one, several passes show
      // that none comes.
      const auto deadline = std::chrono::steady_clock::now() + (c.lines ? 10s : 800ms);
      while (perf_lines(log) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    }  // dropping the handle stops the thread
    EXPECT_EQ(perf_lines(log) > 0, c.lines) << c.recording;
  }
}

}  // namespace
}  // namespace tavik::foundation
