#pragma once
// The recorder on the private PulseAudio test daemon's two tracks, for the
// benchmarks that record: speech played into the daemon's virtual
// microphone and other speech into its system output (for as long as the
// feeds live), and the recorder's settings for those two sources. The
// daemon must be running (start_pulse_daemon).

#include <filesystem>
#include <memory>
#include <string>

#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/recorder/recorder.h"

namespace tavik::bench {

struct TestDaemonFeeds {
  std::unique_ptr<audio_engine::testing::PulseFeed> mic;
  std::unique_ptr<audio_engine::testing::PulseFeed> system;
};

// Plays `mic_text` and `system_text`, spoken, into the two tracks.
TestDaemonFeeds play_into_test_daemon(const std::string& mic_text, const std::string& system_text);

// The recorder's settings for the virtual microphone and the system
// output's monitor, recording into `session_dir` (its name is the id).
recorder::RecorderConfig test_daemon_recorder_config(const std::filesystem::path& session_dir);

}  // namespace tavik::bench
