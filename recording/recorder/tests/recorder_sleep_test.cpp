// A recording through a system sleep: logind's PrepareForSleep reaches the
// sleep watch, which pauses the recorder before the suspend and resumes it
// at the wake into a segment marked as following the sleep.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "recorder_rig.h"
#include "tavik/recorder/recorder.h"
#include "tavik/recorder_services/sleep_segment.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/system_sleep/sleep_watch.h"
#include "tavik/system_sleep/testing/logind_mock.h"

namespace tavik::recorder {
namespace {

using namespace std::chrono_literals;
using system_sleep::SleepStepOutcome;

// What recording control does for the sleep watch: every operation under
// one lock, as its active-recording lock serialises them.
struct Control {
  // Held by each callback below and by the test body whenever it looks at the recorder while the
  // watch runs. The test fills in the recorder and the id without it, because the watch does not
  // exist yet at that point.
  std::mutex mutex;
  std::unique_ptr<Recorder> recorder;
  std::string session_id;

  system_sleep::SleepRecordingControl bindings() {
    system_sleep::SleepRecordingControl c;
    // No recorder means no active session, which the empty optional reports. This is the one
    // callback that allows for an empty pointer; the other three dereference it.
    c.active_session = [this]() -> std::optional<system_sleep::ActiveSession> {
      std::lock_guard lock(mutex);
      if (!recorder) return std::nullopt;
      return system_sleep::ActiveSession{session_id, recorder->state() == RecorderState::Paused};
    };
    // Pausing closes the recording segment and resuming opens the next
    // one, as recording control's commands do around the recorder's.
    c.pause = [this]() -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      // The recorder is paused first, so a refused pause returns before the manifest is touched
      // and the segment keeps its open end. `back()` needs at least one segment, and the start has
      // written one.
      if (auto paused = pause_recorder(*recorder); !paused) return std::unexpected(paused.error().to_string());
      auto closed = session_store::update_manifest_at(recorder->session_dir(), [](recording::SessionManifest& m) {
        m.recording_segments.back().stopped_at_unix_seconds = session_store::now_unix_seconds();
      });
      if (!closed) return std::unexpected(closed.error().to_string());
      return {};
    };
    c.resume = [this]() -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (auto resumed = resume_recorder(*recorder); !resumed) return std::unexpected(resumed.error().to_string());
      // The new segment is added only after the recorder has resumed, so a failed resume leaves
      // the manifest with its closed segment as the last one.
      auto opened = session_store::update_manifest_at(recorder->session_dir(), [](recording::SessionManifest& m) {
        session_store::begin_recording_segment(m, session_store::now_unix_seconds());
      });
      if (!opened) return std::unexpected(opened.error().to_string());
      return {};
    };
    // The string argument is ignored: the folder comes from the one recorder held here.
    c.mark_post_sleep_segment = [this](const std::string&) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (auto marked = recorder_services::mark_post_sleep_segment(recorder->session_dir()); !marked) {
        return std::unexpected(marked.error().to_string());
      }
      return {};
    };
    return c;
  }
};

struct Outcomes {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SleepStepOutcome> seen;

  // The returned callback keeps a pointer to this object, so the object has to outlive the watch
  // that calls it.
  system_sleep::SleepOutcomeReport report() {
    return [this](const SleepStepOutcome& outcome) {
      std::lock_guard lock(mutex);
      seen.push_back(outcome);
      cv.notify_all();
    };
  }
  // Returns a copy taken under the lock. After 15 seconds it returns whatever has arrived, perhaps
  // fewer than `count`, so callers check the size themselves.
  std::vector<SleepStepOutcome> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 15s, [&] { return seen.size() >= count; });
    return seen;
  }
};

TEST(RecorderSleep, PrepareForSleepPausesTheRecordingAndTheWakeResumesItIntoAMarkedSegment) {
  system_sleep::testing::LogindMock logind;
  ASSERT_EQ(logind.failure(), "");
  testing::RecorderRig rig;
  Control control;
  auto started = start_recorder(rig.config());
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  control.recorder = std::move(*started);
  control.session_id = "5f0c7a52-3b1e-4c55-9d42-0e8f1b2a6c11";
  Outcomes outcomes;
  auto watch = system_sleep::sleep_reaction_thread(control.bindings(), outcomes.report());
  ASSERT_NE(watch, nullptr);
  // The signal is sent only once the mock counts an inhibitor, which shows that the watch is set
  // up.
  ASSERT_TRUE(logind.wait_for_inhibitor_count(1));

  ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
  ASSERT_EQ(outcomes.wait_for(1).size(), 1u);
  EXPECT_EQ(outcomes.seen[0].kind, SleepStepOutcome::Kind::Paused);
  {
    std::lock_guard lock(control.mutex);
    EXPECT_EQ(control.recorder->state(), RecorderState::Paused);
    EXPECT_FALSE(control.recorder->chunk_open());
  }

  ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
  const auto seen = outcomes.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[1].kind, SleepStepOutcome::Kind::Slept);
  EXPECT_TRUE(seen[1].slept->resumed);
  EXPECT_EQ(seen[1].slept->session_id, control.session_id);
  // The watch goes before the recorder is moved out of `control`, since the pause, resume and mark
  // callbacks would dereference an empty pointer.
  watch.reset();

  std::lock_guard lock(control.mutex);
  EXPECT_EQ(control.recorder->state(), RecorderState::Recording);
  EXPECT_TRUE(control.recorder->chunk_open());
  auto folder = stop_recorder(std::move(control.recorder), true);
  ASSERT_TRUE(folder.has_value()) << folder.error().to_string();
  const auto session = session_store::read_manifest(*folder);
  ASSERT_TRUE(session.has_value());
  const auto& segments = session->manifest.recording_segments;
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].reason, std::nullopt);
  EXPECT_EQ(segments[1].reason, std::optional<std::string>("system_sleep"));
  // One chunk was closed by the pause and one was opened by the resume.
  EXPECT_EQ(session->manifest.chunks.size(), 2u);
}

}  // namespace
}  // namespace tavik::recorder
