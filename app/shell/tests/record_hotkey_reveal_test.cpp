// What a hotkey start shows when the main window cannot take the focus: the
// mini window, also before the start has made it.

#include <gtest/gtest.h>

#include "fake_window_host.h"
#include "record_hotkey_wiring.h"
#include "tavik/shell/windows.h"

namespace tavik::shell {
namespace {

using testing::FakeWindowHost;

TEST(RecordHotkeyReveal, TheMiniWindowShowsTheRecordingWhetherOrNotTheStartHasMadeItYet) {
  for (const bool made_at_start : {false, true}) {
    FakeWindowHost host;
    host.add(main_window_options(), false);
    if (made_at_start) host.add(mini_window_options(), false);
    RecordHotkeyApp app;
    app.window_op = [&host](const std::function<WindowResult(WindowHost&)>& op) { return op(host); };
    reveal_recording_window(app);
    ASSERT_TRUE(host.exists(MINI_WINDOW)) << made_at_start;
    EXPECT_TRUE(host.windows.at(std::string(MINI_WINDOW)).visible) << made_at_start;
    EXPECT_TRUE(host.windows.at(std::string(MAIN_WINDOW)).visible) << made_at_start;
  }
}

}  // namespace
}  // namespace tavik::shell
