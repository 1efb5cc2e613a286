/*
 * Checks which steps the shell's window functions take, in what order, and what they return when a
 * step is refused. They run against a fake host that holds windows by label, keeps a log of steps
 * and refuses the ones a test puts in its failing set. Most of these tests compare the whole log,
 * so an added, missing or swapped step fails them. The remaining tests check plain functions from
 * input to result: titles, reminder actions, popup placement, permitted shell operations and the
 * recording state taken from a snapshot.
 */
#include "tavik/shell/windows.h"

#include <gtest/gtest.h>

#include "fake_window_host.h"
#include "tavik/shell/window_capability.h"
#include "tavik/testing/captured_log.h"

namespace tavik::shell {
namespace {

using testing::FakeWindowHost;
using Log = std::vector<std::string>;

// The match is exact, including case and spaces. Anything else, "stopped" included, reads as idle,
// so an unknown state cannot show as a running recording.
TEST(WindowTitleTest, NamesTheRecordingState) {
  EXPECT_EQ(window_title_for_state("recording"), "Tavik — recording");
  EXPECT_EQ(window_title_for_state("paused"), "Tavik — paused");
  for (std::string_view other : {"idle", "stopped", "Recording", "", " paused"}) {
    EXPECT_EQ(window_title_for_state(other), "Tavik — idle") << other;
  }
}

// Near misses such as "snooze" or "snooze_10m" give Unknown instead of the closest action.
TEST(ReminderActionTest, ReadsExactWordsOnly) {
  EXPECT_EQ(parse_reminder_action("open"), ReminderAction::Open);
  EXPECT_EQ(parse_reminder_action("snooze_30m"), ReminderAction::Snooze30m);
  EXPECT_EQ(parse_reminder_action("snooze_today"), ReminderAction::SnoozeToday);
  EXPECT_EQ(parse_reminder_action("never"), ReminderAction::Never);
  for (std::string_view other : {"Open", "snooze_10m", "snooze", " open"}) {
    EXPECT_EQ(parse_reminder_action(other), ReminderAction::Unknown) << other;
  }
}

TEST(ShowWindowByModeTest, HidesMiniAndRestoresAMinimizedMainWindow) {
  FakeWindowHost host;
  host.add(main_window_options(), false);
  // This flag is what brings the unminimize step into the log; the cases below with a window that
  // is not minimized have none. The step comes before show and focus.
  host.windows["main"].minimized = true;
  host.add(mini_window_options(), true);
  ASSERT_TRUE(show_window_by_mode(host));
  EXPECT_EQ(host.log, (Log{"hide mini", "unminimize main", "show main", "focus main"}));
  EXPECT_FALSE(host.windows["mini"].visible);
  EXPECT_TRUE(host.windows["main"].visible);
}

TEST(ShowWindowByModeTest, WorksWithoutMiniOrWithoutMainAndStopsAtTheFirstFailure) {
  FakeWindowHost only_main;
  only_main.add(main_window_options(), false);
  // Failing to learn whether the window is minimized does not stop the call: it goes on as if it
  // were not, and still succeeds.
  only_main.failing.insert("is_minimized main");
  EXPECT_TRUE(show_window_by_mode(only_main));
  EXPECT_EQ(only_main.log, (Log{"show main", "focus main"}));

  FakeWindowHost only_mini;
  only_mini.add(mini_window_options(), true);
  EXPECT_TRUE(show_window_by_mode(only_mini));

  FakeWindowHost failing;
  failing.add(main_window_options(), false);
  failing.failing.insert("show main");
  // The error is the step's name followed by the host's own reason, which for the fake is
  // "refused".
  EXPECT_EQ(show_window_by_mode(failing), std::unexpected(std::string("show main window: refused")));
}

// A second start's launch token goes to the main window before it is
// shown and focused, so the focus answers that launch; without a token, or
// without a main window, the window comes forward as by mode.
TEST(ShowWindowForLaunchTest, HandsTheLaunchTokenToTheMainWindowBeforeItsFocus) {
  FakeWindowHost host;
  host.add(main_window_options(), false);
  host.add(mini_window_options(), true);
  ASSERT_TRUE(show_window_for_launch(host, "panel/tavik/1-0-desk_TIME42"));
  // The token comes first in the log, ahead even of hiding mini.
  EXPECT_EQ(host.log, (Log{"token main panel/tavik/1-0-desk_TIME42", "hide mini", "show main", "focus main"}));

  FakeWindowHost without_token;
  without_token.add(main_window_options(), false);
  ASSERT_TRUE(show_window_for_launch(without_token, ""));
  EXPECT_EQ(without_token.log, (Log{"show main", "focus main"}));

  FakeWindowHost only_mini;
  only_mini.add(mini_window_options(), true);
  ASSERT_TRUE(show_window_for_launch(only_mini, "t"));
  // Without a main window the token is dropped, and the call still succeeds.
  EXPECT_EQ(only_mini.log, (Log{"hide mini"}));
}

TEST(MiniWindowTest, IsBuiltHiddenOnceAndShownBeforeMainIsHidden) {
  FakeWindowHost host;
  host.add(main_window_options(), true);
  ASSERT_TRUE(show_mini_window(host));
  // Main is hidden last, so at no point are both windows hidden, and a failure in an earlier step
  // leaves main on screen.
  EXPECT_EQ(host.log, (Log{"build mini", "show mini", "focus mini", "hide main"}));
  const WindowOptions& mini = host.windows["mini"].options;
  EXPECT_EQ(mini.width, 320);
  EXPECT_EQ(mini.height, 108);
  // These are the options the window was built with. They stay invisible although the window is
  // shown by now, because showing is a step of its own.
  EXPECT_FALSE(mini.resizable || mini.decorated || mini.visible);
  EXPECT_TRUE(mini.always_on_top && mini.skip_taskbar);

  host.log.clear();
  host.windows["mini"].x = 77;  // Moved by the user: kept.
  ASSERT_TRUE(show_mini_window(host));
  // No build step the second time: the existing window is used again, which is how its position of
  // 77 survives.
  EXPECT_EQ(host.log, (Log{"show mini", "focus mini", "hide main"}));
  EXPECT_EQ(host.windows["mini"].x, 77);
}

TEST(MiniWindowTest, FailuresNameTheStep) {
  FakeWindowHost build_fails;
  build_fails.failing.insert("build mini");
  EXPECT_EQ(show_mini_window(build_fails), std::unexpected(std::string("build mini window: refused")));

  FakeWindowHost hide_fails;
  hide_fails.add(main_window_options(), true);
  hide_fails.failing.insert("hide main");
  EXPECT_EQ(show_mini_window(hide_fails), std::unexpected(std::string("hide main window: refused")));
  // Steps already taken are not undone: the call reports the failed hide while mini stays visible.
  EXPECT_TRUE(hide_fails.windows["mini"].visible);

  FakeWindowHost no_main;
  EXPECT_TRUE(show_mini_window(no_main));
}

TEST(MinimizeMainWindowTest, LogsAFailure) {
  FakeWindowHost host;
  minimize_main_window(host);  // No main window: nothing.
  EXPECT_TRUE(host.log.empty());
  host.add(main_window_options(), true);
  host.failing.insert("minimize main");
  // The function returns nothing, so the log is the only place where a failure can be seen.
  // Capture starts after the first call and holds just the failing one.
  tavik::testing::CapturedLog log;
  minimize_main_window(host);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "minimize main window: refused");
}

// One monitor as origin, size and scale, with the top left corner expected for the popup on it.
struct PositionCase {
  Monitor monitor;
  std::pair<std::int32_t, std::int32_t> position;
};

class ReminderPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(ReminderPositionTest, PlacesThePopupAtTheTopRight) {
  EXPECT_EQ(reminder_position(GetParam().monitor), GetParam().position);
}

// The margin and the popup's width grow with the scale. At 1.5 they are 24 and 450, so x is 1920 -
// 450 - 24 = 1446; at 1.0 they are 16 and 300. The second monitor starts at -1280, so its right
// edge is at 0 and x is -316, which shows that the origin is added in.
INSTANTIATE_TEST_SUITE_P(Monitors, ReminderPositionTest,
                         ::testing::Values(PositionCase{{0, 0, 1920, 1080, 1.5}, {1446, 24}},
                                           PositionCase{{-1280, 0, 1280, 1024, 1.0}, {-316, 16}},
                                           PositionCase{{0, 0, 3840, 2160, 1.25}, {3840 - 375 - 20, 20}}));

TEST(ReminderWindowTest, StoresThePromptPlacesAndShowsThePopup) {
  FakeWindowHost host;
  host.add(main_window_options(), true);
  host.window_monitors["main"] = Monitor{0, 0, 1920, 1080, 1.5};
  host.cursor_monitor = Monitor{-1280, 0, 1280, 1024, 1.0};
  ReminderState state;
  json::Object prompt;
  prompt["kind"] = "meeting";
  ASSERT_TRUE(show_reminder_window(host, &state, json::Value(prompt), 152));
  // Size and position are set before the popup is shown, so it does not appear elsewhere and jump.
  // The event carries null; the prompt itself is found in the state.
  EXPECT_EQ(host.log, (Log{"build reminder", "size reminder", "position reminder", "emit reminder reminder:show null",
                           "show reminder", "focus reminder"}));
  EXPECT_EQ(state.get(), json::Value(prompt));
  EXPECT_EQ(host.windows["reminder"].options.height, 152);
  EXPECT_EQ(host.windows["reminder"].x, -316);  // The cursor's monitor wins.

  // Without a cursor monitor the main window's monitor is taken.
  host.cursor_monitor.reset();
  // The state may be null, and the existing popup is resized and moved for the new prompt.
  ASSERT_TRUE(show_reminder_window(host, nullptr, json::Value(), 116));
  EXPECT_EQ(host.windows["reminder"].x, 1446);
  EXPECT_EQ(host.windows["reminder"].options.height, 116);
}

TEST(ReminderWindowTest, AFailedShowKeepsTheNewPrompt) {
  FakeWindowHost host;
  host.failing.insert("show reminder");
  ReminderState state;
  EXPECT_EQ(show_reminder_window(host, &state, json::Value("p"), 116),
            std::unexpected(std::string("show reminder window: refused")));
  // The prompt is stored before the window steps and is not taken back when one fails.
  EXPECT_EQ(state.get(), json::Value("p"));
}

struct AclCase {
  std::string operation;
  std::string label;
  bool from_app_page;
  bool allowed;
};

class WindowCapabilityTest : public ::testing::TestWithParam<AclCase> {};

// A call passes only if the operation is listed, the label is one of the app's windows and the
// caller is the app's page. The refusal names the operation alone, whichever condition failed.
TEST_P(WindowCapabilityTest, GrantsOnlyTheListedOperationsToTheAppsWindows) {
  const AclCase& c = GetParam();
  auto refusal = check_shell_operation(c.operation, c.label, c.from_app_page);
  if (c.allowed) {
    EXPECT_EQ(refusal, std::nullopt);
  } else {
    EXPECT_EQ(refusal, "Command " + c.operation + " not allowed by ACL");
  }
}

// The first five calls are granted. The next seven come from valid windows but ask for operations
// that are not listed. The last three each break one other condition: an unknown label, a foreign
// page, and a name without its "shell:" prefix.
INSTANTIATE_TEST_SUITE_P(
    Calls, WindowCapabilityTest,
    ::testing::Values(AclCase{"shell:window_set_theme", "reminder", true, true},
                      AclCase{"shell:window_theme", "mini", true, true},
                      AclCase{"shell:clipboard_write_text", "main", true, true},
                      AclCase{"shell:emit", "main", true, true},
                      AclCase{"shell:webview_set_zoom", "main", true, true},
                      AclCase{"shell:window_minimize", "main", true, false},
                      AclCase{"shell:window_close", "main", true, false},
                      AclCase{"shell:window_set_always_on_top", "mini", true, false},
                      AclCase{"shell:window_create", "main", true, false},
                      AclCase{"shell:clipboard_read_text", "main", true, false},
                      AclCase{"shell:dialog_open", "main", true, false},
                      AclCase{"shell:global_shortcut_register", "main", true, false},
                      AclCase{"shell:window_theme", "settings", true, false},
                      AclCase{"shell:window_theme", "main", false, false},
                      AclCase{"window_theme", "main", true, false}));

// Adding or dropping an operation fails here until the number is changed too; swapping one for
// another does not.
TEST(WindowCapabilityTest, HoldsNinetyFourOperations) {
  EXPECT_EQ(allowed_shell_operations().size(), 94u);
}

}  // namespace
}  // namespace tavik::shell

namespace tavik::shell {
namespace {

// The state's text is passed on unchecked, so "stopped" comes back as it is and becomes idle only
// in the title. A snapshot that is no object, lacks the state or holds a number there gives
// "idle".
TEST(TrayStateTest, TakesTheSnapshotStateOrIdle) {
  json::Object paused;
  paused["state"] = "paused";
  paused["elapsed_ms"] = 5u;
  EXPECT_EQ(recording_state_of_snapshot(json::Value(paused)), "paused");
  json::Object stopped;
  stopped["state"] = "stopped";
  EXPECT_EQ(window_title_for_state(recording_state_of_snapshot(json::Value(stopped))), "Tavik — idle");
  json::Object numeric;
  numeric["state"] = 3u;
  for (const json::Value& other : {json::Value(), json::Value("recording"), json::Value(numeric),
                                   json::Value(json::Object{})}) {
    EXPECT_EQ(recording_state_of_snapshot(other), "idle");
  }
}

}  // namespace
}  // namespace tavik::shell
