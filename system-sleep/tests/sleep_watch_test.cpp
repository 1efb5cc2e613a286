/*
 * Tests the reaction to system sleep at two levels. The SleepStep tests call mark_sleep_segment
 * directly with made-up times and a slot that carries state from suspend to resume. The SleepWatch
 * tests run the reaction thread, fed once by a mocked logind and once by a direct call, and wait
 * for its reports. FakeRecording stands in for recording control in both, and its flags choose
 * which step fails.
 */
#include "tavik/system_sleep/sleep_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tavik/system_sleep/testing/logind_mock.h"
#include "tavik/testing/captured_log.h"

namespace tavik::system_sleep {
namespace {

using namespace std::chrono_literals;
using Kind = SleepStepOutcome::Kind;

// A recording as recording control would show it to the watch.
struct FakeRecording {
  // Guards the session and the marks, since in the SleepWatch tests the callbacks run on another
  // thread than the test's own.
  std::mutex mutex;
  std::optional<ActiveSession> session;
  bool pause_fails = false;
  // Reports the same error as pause_fails, but the session ends up paused.
  bool pause_fails_but_pauses = false;
  bool resume_fails = false;
  bool mark_fails = false;
  // How long a pause blocks before it takes effect.
  std::chrono::milliseconds pause_takes{0};
  // Holds each id that marking was asked for, also when mark_fails makes the call return an error.
  std::vector<std::string> marked;

  // The callbacks keep a pointer to this object, so it must outlive whatever uses the control; the
  // tests declare it before the watch.
  SleepRecordingControl control() {
    SleepRecordingControl c;
    c.active_session = [this] {
      std::lock_guard lock(mutex);
      return session;
    };
    c.pause = [this]() -> std::expected<void, std::string> {
      // Sleeps before taking the lock, so a slow pause does not block paused() or set() in the
      // meantime.
      std::this_thread::sleep_for(pause_takes);
      std::lock_guard lock(mutex);
      if (pause_fails_but_pauses && session) session->paused = true;
      if (pause_fails || pause_fails_but_pauses) return std::unexpected("invalid state transition");
      if (session) session->paused = true;
      return {};
    };
    c.resume = [this]() -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (resume_fails) return std::unexpected("audio-engine error: gone");
      if (session) session->paused = false;
      return {};
    };
    c.mark_post_sleep_segment = [this](const std::string& id) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      marked.push_back(id);
      if (mark_fails) return std::unexpected("io error at manifest.json: denied");
      return {};
    };
    return c;
  }
  void set(std::optional<ActiveSession> s) {
    std::lock_guard lock(mutex);
    session = std::move(s);
  }
  bool paused() {
    std::lock_guard lock(mutex);
    return session && session->paused;
  }
};

// Builds the outcome expected after a wake: the session, both times, and whether the resume
// worked.
SleepStepOutcome slept(std::string id, std::uint64_t paused_at, std::uint64_t resumed_at, bool resumed) {
  return SleepStepOutcome{Kind::Slept, SleptSpan{std::move(id), paused_at, resumed_at, resumed}};
}
// A default outcome, which a step returns when it had nothing to do.
const SleepStepOutcome NOTHING{};
const SleepStepOutcome PAUSED{Kind::Paused, std::nullopt};

TEST(SleepStep, ARunningRecordingIsPausedForSleepAndResumedIntoAMarkedSegment) {
  FakeRecording rec;
  rec.set(ActiveSession{"s1", false});
  const auto control = rec.control();
  std::optional<PausedBySleep> slot;
  EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Suspend, control, 100), PAUSED);
  EXPECT_TRUE(rec.paused());
  // A second suspend keeps the first one's time.
  EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Suspend, control, 150), NOTHING);
  // The span runs from 100 to 400: the suspend at 150 found the slot filled and left its time
  // alone.
  EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Resume, control, 400), slept("s1", 100, 400, true));
  EXPECT_FALSE(rec.paused());
  EXPECT_EQ(rec.marked, std::vector<std::string>{"s1"});
  EXPECT_FALSE(slot);
  // A resume without a handled suspend does nothing.
  EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Resume, control, 500), NOTHING);
}

// Each case suspends at 100, swaps in the state found at the wake, and resumes at 400. Whatever
// happened, the resume must report nothing, change nothing, mark nothing and leave the slot empty.
TEST(SleepStep, LeavesAloneWhatItDidNotPause) {
  struct Case {
    const char* name;
    std::optional<ActiveSession> at_suspend;
    std::optional<ActiveSession> at_resume;  // what the user left at the wake
  };
  // In the last case sleep paused s1 but the wake finds s2 paused. Being paused is not enough for
  // a resume: the session must be the one that the slot names, so s2 stays as it is.
  for (const Case& c : {Case{"no recording", std::nullopt, std::nullopt},
                        Case{"paused by the user", ActiveSession{"s1", true}, ActiveSession{"s1", true}},
                        Case{"stopped during sleep", ActiveSession{"s1", false}, std::nullopt},
                        Case{"resumed during sleep", ActiveSession{"s1", false}, ActiveSession{"s1", false}},
                        Case{"another recording", ActiveSession{"s1", false}, ActiveSession{"s2", true}}}) {
    SCOPED_TRACE(c.name);
    FakeRecording rec;
    rec.set(c.at_suspend);
    const auto control = rec.control();
    std::optional<PausedBySleep> slot;
    mark_sleep_segment(slot, PowerEvent::Suspend, control, 100);
    rec.set(c.at_resume);
    EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Resume, control, 400), NOTHING);
    // No session counts as not paused on both sides. The field is read without the lock because
    // this test has only one thread.
    EXPECT_EQ(rec.session.has_value() ? rec.session->paused : false, c.at_resume ? c.at_resume->paused : false);
    EXPECT_TRUE(rec.marked.empty());
    EXPECT_FALSE(slot);
  }
}

TEST(SleepStep, FailuresAreLoggedAndJudgedByWhatTheRecordingShowsAfterwards) {
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  {
    // A pause that fails leaves nothing to resume.
    FakeRecording rec;
    rec.set(ActiveSession{"s1", false});
    rec.pause_fails = true;
    std::optional<PausedBySleep> slot;
    // The session still shows as running after the error, so the slot stays empty and a later wake
    // would have nothing to resume.
    EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Suspend, rec.control(), 1), NOTHING);
    EXPECT_FALSE(slot);
  }
  {
    // One that reports an error but paused all the same counts.
    FakeRecording rec;
    rec.set(ActiveSession{"s1", false});
    rec.pause_fails_but_pauses = true;
    std::optional<PausedBySleep> slot;
    EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Suspend, rec.control(), 1), PAUSED);
    // The resume fails: the page still hears of the sleep, not resumed.
    rec.resume_fails = true;
    // The span is reported with resumed == false, and no segment is marked because the recording
    // did not go on.
    EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Resume, rec.control(), 9), slept("s1", 1, 9, false));
    EXPECT_TRUE(rec.marked.empty());
  }
  {
    // A marking that fails does not undo the resume.
    FakeRecording rec;
    rec.set(ActiveSession{"s1", false});
    rec.mark_fails = true;
    std::optional<PausedBySleep> slot;
    mark_sleep_segment(slot, PowerEvent::Suspend, rec.control(), 1);
    EXPECT_EQ(mark_sleep_segment(slot, PowerEvent::Resume, rec.control(), 9), slept("s1", 1, 9, true));
  }
  // The log spans all three blocks, so the order matters: one line from the first, three from the
  // second (the pause, the resume, and the session left paused) and one from the third.
  std::vector<std::string> warnings;
  for (const auto& r : log.records()) warnings.push_back(r.message);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "recording: pause for system sleep failed: invalid state transition",
                          "recording: pause for system sleep failed: invalid state transition",
                          "recording: resume after system sleep failed: audio-engine error: gone",
                          "recording: session s1 stays paused after system sleep",
                          "recording: marking the post-sleep segment failed: io error at manifest.json: denied",
                      }));
}

// Compared as text, which fixes the order of the members, the lack of spaces and the escaping of
// the quote in the id.
TEST(SleepStep, TheSleptPayloadNamesItsMembersInOrder) {
  EXPECT_EQ(slept_payload(SleptSpan{"a\"b", 10, 20, true}),
            R"({"session_id":"a\"b","paused_at_unix_seconds":10,"resumed_at_unix_seconds":20,"resumed":true})");
}

// What the reaction thread reported, for waiting on from the test.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SleepStepOutcome> outcomes;

  SleepOutcomeReport report() {
    return [this](const SleepStepOutcome& outcome) {
      std::lock_guard lock(mutex);
      outcomes.push_back(outcome);
      cv.notify_all();
    };
  }
  // Waits (bounded) for `count` outcomes; on a timeout it returns the fewer that came, so callers
  // check the size before indexing.
  std::vector<SleepStepOutcome> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 15s, [&] { return outcomes.size() >= count; });
    return outcomes;
  }
};

TEST(SleepWatch, PrepareForSleepPausesARunningRecordingAndTheWakeResumesIt) {
  testing::LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  FakeRecording rec;
  // Set before the watch starts, so the first suspend already finds a running recording.
  rec.set(ActiveSession{"s1", false});
  Reports reports;
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  auto watch = sleep_reaction_thread(rec.control(), reports.report());
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(logind.wait_for_inhibitor_count(1));

  ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
  ASSERT_EQ(reports.wait_for(1).size(), 1u);
  EXPECT_EQ(reports.outcomes[0], PAUSED);
  EXPECT_TRUE(rec.paused());
  // The suspend goes ahead once the recording is paused.
  EXPECT_TRUE(logind.wait_for_inhibitor_count(0));

  ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
  const auto outcomes = reports.wait_for(2);
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_EQ(outcomes[1].kind, Kind::Slept);
  // The kind was asserted just above; a Paused outcome carries no span to dereference.
  const SleptSpan& span = *outcomes[1].slept;
  EXPECT_EQ(span.session_id, "s1");
  EXPECT_TRUE(span.resumed);
  // Both times are whole seconds, and the test sleeps and wakes at once, so they may well be
  // equal.
  EXPECT_LE(span.paused_at_unix_seconds, span.resumed_at_unix_seconds);
  // The lower bound tells real Unix time from a zero or from a clock that counts since boot.
  EXPECT_GT(span.paused_at_unix_seconds, 1'700'000'000u);
  EXPECT_FALSE(rec.paused());
  EXPECT_EQ(rec.marked, std::vector<std::string>{"s1"});
  watch.reset();

  std::vector<std::string> lines;
  for (const auto& r : log.records()) {
    // The capture may also hold lines from other targets; only the watch's own are compared.
    if (r.target == "sleep_watch") lines.push_back(r.message);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"power: system suspend", "recording: paused session s1 for system sleep",
                                      "power: system resume", "recording: resumed session s1 after system sleep"}));
}

// The pause takes 1500ms and the limit is 100ms, so on_power_event has to return while the
// reaction is still at work.
TEST(SleepWatch, ASlowReactionHoldsTheSuspendOnlyUntilTheLimit) {
  FakeRecording rec;
  rec.set(ActiveSession{"s1", false});
  rec.pause_takes = 1500ms;
  Reports reports;
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  // Without a subscription no bus is needed, and the test hands the event in itself.
  auto watch = sleep_reaction_thread(rec.control(), reports.report(), /*subscribe=*/false, 100ms);
  ASSERT_NE(watch, nullptr);
  const auto before = std::chrono::steady_clock::now();
  watch->on_power_event(PowerEvent::Suspend);
  // 1200ms lies between the limit and the length of the pause: a call that waited for the pause
  // would take at least 1500ms and fail, while a slow machine still has 1100ms to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1200ms);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  // Giving up the wait is a warning that names the event and the limit, not an error passed to the
  // caller.
  EXPECT_EQ(records[0].message, "power: reaction to Suspend still running after 100ms");
  // The reaction still finishes on its own.
  EXPECT_EQ(reports.wait_for(1), std::vector<SleepStepOutcome>{PAUSED});
}

}  // namespace
}  // namespace tavik::system_sleep
