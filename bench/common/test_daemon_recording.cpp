/*
 * Connects the recorder's benchmarks to the test daemon: one function starts the two speech feeds,
 * the other looks up the sources and fills in the recorder's settings.
 */
#include "test_daemon_recording.h"

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_daemon.h"

namespace tavik::bench {

namespace pulse = audio_engine::testing;

TestDaemonFeeds play_into_test_daemon(const std::string& mic_text, const std::string& system_text) {
  return {pulse::feed_microphone(pulse::make_speech(mic_text)), pulse::feed_system(pulse::make_speech(system_text))};
}

recorder::RecorderConfig test_daemon_recorder_config(const std::filesystem::path& session_dir) {
  audio_engine::CaptureSource mic;
  if (auto sources = audio_engine::list_capture_sources()) {
    for (const auto& source : *sources) {
      // If the listing fails or holds no such source, `mic` keeps its default values and the
      // settings below carry those; no error is raised here.
      if (source.node_name == pulse::VIRTUAL_MIC) mic = source;
    }
  }
  recorder::RecorderConfig config;
  config.session_dir = session_dir;
  config.session_id = session_dir.filename().string();
  config.mic_node_name = config.mic_key = mic.node_name;
  config.mic_description = mic.description;
  config.mic_source_id = mic.id;
  config.system_source_id = audio_engine::default_loopback_source().id;
  return config;
}

}  // namespace tavik::bench
