#include "tavik/shell/process_services.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) {
    EXPECT_EQ(compositor_line(c.dmabuf, c.compositing), std::string("[startup] webkit compositor: ") + c.mode)
        << (c.dmabuf ? c.dmabuf : "<unset>") << " / " << (c.compositing ? c.compositing : "<unset>");
  }
}

TEST(PerfLog, StartsOnlyWithTheVerboseLog) {
  EXPECT_FALSE(start_perf_log(false, [] { return true; }).has_value());
  auto sampler = start_perf_log(true, [] { return false; });
  ASSERT_TRUE(sampler.has_value());
  EXPECT_FALSE(sampler->stop_flag()->load());
}

}  // namespace
}  // namespace tavik::shell
