/*
 * Tests small process-level helpers of the shell by calling them directly, with no window and no
 * command dispatcher. The compositor line and the startup banner depend on their arguments alone,
 * so those tests compare exact text for chosen inputs. The recognition figures come from a shared
 * statistics object instead, which the test resets before it starts and again at its end, so that
 * its numbers do not reach another test. The recording flag and the perf sampler are driven
 * through callbacks that the tests pass in.
 */
#include "tavik/shell/process_services.h"

#include <gtest/gtest.h>

#include "tavik/providers_local/live_asr_stats.h"

namespace tavik::shell {
namespace {

TEST(CompositorLine, NamesTheModeTheSwitchesChoose) {
  const struct {
    const char* dmabuf;
    const char* compositing;
    const char* mode;
  } cases[] = {
      {nullptr, nullptr, "hardware (dmabuf/GBM, WebKit-default)"},
      {"1", "TRUE", "software (compositing disabled)"},
      {"1", nullptr, "software (dmabuf disabled, GBM fallback off)"},
      {"True", "0", "software (dmabuf disabled, GBM fallback off)"},
      {"yes", "0", "hardware (dmabuf/GBM, WebKit-default)"},
      {"", " 1", "hardware (dmabuf/GBM, WebKit-default)"},
  };
  // The rows fix what counts as switched on: "1", "TRUE" and "True" do, while "yes", "0", an empty
  // value and " 1" with its leading blank do not. When both switches are on, the line names the
  // compositing mode.
  for (const auto& c : cases) {
    EXPECT_EQ(compositor_line(c.dmabuf, c.compositing), std::string("[startup] webkit compositor: ") + c.mode)
        << (c.dmabuf ? c.dmabuf : "<unset>") << " / " << (c.compositing ? c.compositing : "<unset>");
    // The page is told to draw its chrome opaque exactly when the line says compositing is off.
    EXPECT_EQ(web_view_draws_without_compositing(c.compositing),
              std::string_view(c.mode) == "software (compositing disabled)");
  }
}

TEST(StartupBanner, NamesThePlatformTheWhisperBackendAndTheThreadCaps) {
  const auto lines = startup_banner(13, "x86_64", true, "Vulkan");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "=== tavik telemetry ===");
  EXPECT_EQ(lines[1], "platform: os=linux arch=x86_64 cores=13 form_factor=laptop whisper_backend=Vulkan");
  EXPECT_EQ(lines[3], "asr caps: live_whisper_threads=6 finalize_cpu_budget=6 finalize_whisper_threads<=8");
  EXPECT_EQ(startup_banner(0, "aarch64", false, "CPU")[1],
            "platform: os=linux arch=aarch64 cores=0 form_factor=desktop whisper_backend=CPU");
  // The thread budgets never reach zero: 13 cores gave 6 above, while 2 cores and an unknown count
  // of 0 both give 1. The finalize limit of 8 stays the same throughout.
  EXPECT_EQ(startup_banner(0, "x86_64", false, "CPU")[3],
            "asr caps: live_whisper_threads=1 finalize_cpu_budget=1 finalize_whisper_threads<=8");
  EXPECT_EQ(startup_banner(2, "x86_64", false, "CPU")[3],
            "asr caps: live_whisper_threads=1 finalize_cpu_budget=1 finalize_whisper_threads<=8");
}

// The perf line's recognition part comes from the live sessions' figures,
// and only once this recording decoded.
TEST(PerfLog, TheLiveRecognitionFiguresAreThoseOfTheRunningRecording) {
  providers_local::LiveAsrStats& stats = providers_local::live_asr_stats();
  stats.reset();
  EXPECT_EQ(live_asr_figures(), std::nullopt);
  stats.decode_ms = 120;
  stats.wait_ms = 3;
  stats.window_ms = 9000;
  stats.backlog_ms = 40;
  stats.raise_backlog_max(80);
  stats.decodes = 7;
  stats.hop_ms = 1500;
  stats.set_load(0.41);
  // This flag is what adds the closing FLOOR to the expected line.
  stats.falling_behind = 1;
  const auto figures = live_asr_figures();
  ASSERT_TRUE(figures.has_value());
  foundation::PerfSample sample;
  sample.asr = figures;
  EXPECT_TRUE(foundation::perf_line(sample).ends_with(
      " whisper=[decode:120ms wait:3ms win:9000ms backlog:40ms(max 80) n:7 hop:1500ms rho:0.41 FLOOR]"))
      << foundation::perf_line(sample);
  stats.reset();
}

TEST(RecordingActivity, IsFalseUntilBoundAndAfterUnbinding) {
  RecordingActivity activity;
  EXPECT_FALSE(activity.active());
  bool running = true;
  // The callback is asked again on each call, so changing the captured variable shows at once
  // without a new binding. After unbind the variable is still true, yet the answer is false.
  activity.bind([&running] { return running; });
  EXPECT_TRUE(activity.active());
  running = false;
  EXPECT_FALSE(activity.active());
  running = true;
  activity.unbind();
  EXPECT_FALSE(activity.active());
}

TEST(PerfLog, StartsOnlyWithTheVerboseLog) {
  EXPECT_FALSE(start_perf_log(false, [] { return true; }).has_value());
  auto sampler = start_perf_log(true, [] { return false; });
  ASSERT_TRUE(sampler.has_value());
  EXPECT_FALSE(sampler->stop_flag()->load());
}

}  // namespace
}  // namespace tavik::shell
