/*
 * Drives the reminder commands through a real dispatcher and compares their JSON answers as exact
 * strings. The fixture wires the host to fake windows, a settings state in a temporary directory,
 * a clock the tests can set and a list of emitted events. The dispatcher runs its tasks inline, so
 * a command's effects can be checked as soon as the call returns. Tests then look at window flags,
 * recorded events or the stored meeting prompt.
 */
#include "reminder_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fake_page.h"
#include "fake_window_host.h"
#include "tavik/json/json.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::shell {
namespace {

// Sets TZ for the test's lifetime, so local midnights are fixed.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // Copied into a string before setenv, since changing the variable may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (m_old) {
      ::setenv("TZ", m_old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, so the destructor unsets it instead of leaving an empty
  // value, which would mean something else to tzset.
  std::optional<std::string> m_old;
};

class ReminderHandlersTest : public ::testing::Test {
 protected:
  ReminderHandlersTest() : m_dispatcher([](std::function<void()> task) { task(); }) {
    m_windows.add(main_window_options(), false);
    m_windows.add(reminder_window_options(), true);
    // Starts minimized so that the stop choice has something to undo.
    m_windows.windows[std::string(MAIN_WINDOW)].minimized = true;
    m_state = foundation::new_app_state(m_dir.path());
    // The host holds raw references into the fixture (the captured this and the reminders
    // pointer), so no command may run after the fixture is gone.
    auto host = std::make_shared<ReminderHost>();
    host->window_op = [this](const std::function<WindowResult(WindowHost&)>& op) { return op(m_windows); };
    host->reminders = &m_reminders;
    host->state = m_state;
    host->emit_all = [this](std::string_view event) { m_events.push_back("all " + std::string(event)); };
    host->emit_to = [this](std::string_view label, std::string_view event) {
      m_events.push_back(std::string(label) + " " + std::string(event));
      // Sampled while the event is being sent: checking visibility after the call could not tell
      // whether the window was shown before or after it.
      m_main_visible_at_finish = m_windows.windows[std::string(MAIN_WINDOW)].visible;
    };
    host->start_recording = [this] { ++m_starts; };
    // Reads m_now on each call, so a test can move time between two commands.
    host->clock = [this] { return m_now; };
    register_reminder_commands(m_dispatcher, host);
  }

  // Each call gets a fresh page, so the first answer belongs to this command; no answer gives an
  // empty string. The args must be valid JSON.
  std::string call(std::string name, std::string args) {
    auto page = std::make_shared<testing::FakePage>();
    m_dispatcher.handle(Call{std::move(name), json::parse(args).value(), "reminder", page});
    const auto answers = page->answers();
    return answers.empty() ? "" : answers.front();
  }
  bool reminder_visible() { return m_windows.windows[std::string(REMINDER_WINDOW)].visible; }
  foundation::MeetingPrompt prompt() { return foundation::current_machine_settings(*m_state).meeting_prompt; }

  ::tavik::testing::TempDir m_dir;
  Dispatcher m_dispatcher;
  testing::FakeWindowHost m_windows;
  ReminderState m_reminders;
  std::shared_ptr<foundation::AppState> m_state;
  std::vector<std::string> m_events;
  bool m_main_visible_at_finish = false;
  int m_starts = 0;
  std::int64_t m_now = 1'000'000;
};

TEST_F(ReminderHandlersTest, PayloadFollowsThePopupsAndKeepsKindFirst) {
  EXPECT_EQ(call("reminder_payload", "{}"), R"({"ok":null})");
  EXPECT_EQ(call("show_reminder_window", R"({"title":"Standup \"daily\""})"), R"({"ok":null})");
  EXPECT_EQ(call("reminder_payload", "{}"), R"({"ok":{"kind":"calendar","title":"Standup \"daily\""}})");
  // Asked twice on purpose: reading the payload does not use it up.
  EXPECT_EQ(call("reminder_payload", "{}"), R"({"ok":{"kind":"calendar","title":"Standup \"daily\""}})");
  m_reminders.set(meeting_ended_prompt("zoom"));
  EXPECT_EQ(call("reminder_payload", "{}"), R"({"ok":{"kind":"meeting_ended","app":"zoom"}})");
  m_reminders.set(meeting_prompt());
  EXPECT_EQ(call("reminder_payload", "{}"), R"({"ok":{"kind":"meeting"}})");
  EXPECT_EQ(call("meeting_detection_support", "{}"), R"({"ok":{"supported":true,"reason":null}})");
}

TEST_F(ReminderHandlersTest, UnknownChoicesFailAndLeaveTheWindowShown) {
  // A wrong case, an empty choice and a near miss of a real snooze name.
  for (const char* choice : {"Open", "", "snooze_10m"}) {
    EXPECT_EQ(call("reminder_action", std::string(R"({"choice":")") + choice + "\"}"),
              std::string(R"({"err":"unknown reminder choice: )") + choice + "\"}");
    EXPECT_TRUE(reminder_visible());
  }
  // Still equal to a default prompt, so a refused choice stored nothing.
  EXPECT_EQ(prompt(), foundation::MeetingPrompt{});
}

TEST_F(ReminderHandlersTest, ChoicesHideThePopupAndActOnTheirOwn) {
  EXPECT_EQ(call("reminder_action", R"({"choice":"dismiss"})"), R"({"ok":null})");
  EXPECT_FALSE(reminder_visible());
  EXPECT_TRUE(m_events.empty());
  EXPECT_EQ(call("reminder_action", R"({"choice":"open"})"), R"({"ok":null})");
  EXPECT_EQ(call("reminder_action", R"({"choice":"start"})"), R"({"ok":null})");
  EXPECT_EQ(m_starts, 1);
  EXPECT_EQ(call("reminder_action", R"({"choice":"stop"})"), R"({"ok":null})");
  // Compares the whole list, which also shows that start emitted nothing.
  EXPECT_EQ(m_events, (std::vector<std::string>{"all tavik://reminder/open", "main tavik://recording/finish"}));
  // The main window is restored and shown before the finish reaches it.
  EXPECT_TRUE(m_main_visible_at_finish);
  EXPECT_FALSE(m_windows.windows[std::string(MAIN_WINDOW)].minimized);
}

TEST_F(ReminderHandlersTest, SnoozesAndNeverWriteOnlyTheirField) {
  ASSERT_EQ(call("reminder_action", R"({"choice":"snooze_30m"})"), R"({"ok":null})");
  // 1'000'000 plus 30 minutes of 60 seconds is 1'001'800.
  EXPECT_EQ(prompt().snooze_until, 1'001'800);
  ASSERT_EQ(call("reminder_action", R"({"choice":"never"})"), R"({"ok":null})");
  EXPECT_FALSE(prompt().enabled);
  EXPECT_EQ(prompt().snooze_until, 1'001'800);
  ASSERT_EQ(call("reminder_action", R"({"choice":"snooze_1h"})"), R"({"ok":null})");
  // Counted from the clock, not added to the earlier snooze: 1'000'000 + 3'600.
  EXPECT_EQ(prompt().snooze_until, 1'003'600);
  EXPECT_FALSE(prompt().enabled);
}

TEST_F(ReminderHandlersTest, SnoozeTodayEndsAtTheComingLocalMidnightAcrossADaylightNight) {
  const ScopedTz tz("America/New_York");
  // 2024-03-09 23:59 EST; the coming midnight is 05:00 UTC on the 10th,
  // the night the clocks go forward.
  m_now = 1710046740;
  ASSERT_EQ(call("reminder_action", R"({"choice":"snooze_today"})"), R"({"ok":null})");
  // One minute after m_now; the clocks change only at 02:00, after this midnight.
  EXPECT_EQ(prompt().snooze_until, 1710046800);
  // 2024-11-02 12:00 EDT: midnight of the 3rd is still EDT (04:00 UTC).
  m_now = 1730563200;
  ASSERT_EQ(call("reminder_action", R"({"choice":"snooze_today"})"), R"({"ok":null})");
  // Twelve hours (43200 s) after m_now; using the EST offset would land an hour late, at
  // 1730610000.
  EXPECT_EQ(prompt().snooze_until, 1730606400);
}

}  // namespace
}  // namespace tavik::shell
