// Live captions end to end: a recording started through the dispatcher
// with a (generated) Whisper model installed runs its live pipeline on the
// private PulseAudio daemon, and the captions of the speech played into the
// virtual microphone reach the page as events.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "recording_commands_fixture.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/recording_control/live_engines.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recording_control {
namespace {

using namespace fixtures;
using audio_engine::testing::feed_microphone;
using audio_engine::testing::make_speech;

// One generated model for the whole binary.
const std::filesystem::path& whisper_model() {
  static tavik::testing::TempDir dir;
  static const std::filesystem::path path = [] {
    const auto file = dir.path() / "ggml-tiny-test.bin";
    providers_local_testing::generate_whisper_model(file, "tiny");
    return file;
  }();
  return path;
}

class LiveCaptions : public RecordingCommands {
 protected:
  void use_model(const std::filesystem::path& model) {
    make_control([this, model](RecordingServices& s) {
      s.live_pipeline = profile_live_pipeline(m_profile.path());
      s.model_candidates = [model](const foundation::MachineSettings&, const std::filesystem::path&) {
        return std::vector<ModelCandidate>{{"whisper-tiny", "Whisper tiny", SpeechEngineKind::Whisper, model}};
      };
    });
  }

  // Waits (bounded) until an event of that name whose payload holds
  // `needle` was sent; all events sent so far are kept in m_seen.
  bool wait_for(std::string_view name, std::string_view needle, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto& e : take_events()) m_seen.push_back(std::move(e));
      for (const auto& e : m_seen) {
        if (e.name == name && e.payload.find(needle) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  std::string seen_text() const {
    std::string text;
    for (const auto& e : m_seen) {
      if (e.name != "recording:mic-level") text += e.name + " " + e.payload + "\n";
    }
    return text;
  }

  std::vector<Event> m_seen;
};

TEST_F(LiveCaptions, SpeechIntoTheMicrophoneReachesThePageAsCaptionLinesAndLevels) {
  REQUIRE_PULSE_DAEMON();
  use_model(whisper_model());
  auto speech = feed_microphone(make_speech("Good morning everyone, the quarterly numbers look strong."));
  const std::string started = start(virtual_mic_id(), R"(,"single_local_speaker":false)");
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const json::Value snapshot = answer_value(started);
  EXPECT_EQ(at(snapshot, "live_mode_label").as_string(), "whisper (CPU)") << "the live engine runs";
  const std::string session_id = at(snapshot, "session_id").as_string();
  EXPECT_TRUE(m_control->forwarder_running());

  EXPECT_TRUE(wait_for("recording:mic-level", "\"peak\":", 30s)) << "the level meter reaches the page";
  // On a loaded machine the first decode of the growing window can take
  // many seconds; the line may come as an interim or a final one.
  EXPECT_TRUE(wait_for("transcript:segment", R"("track":"mic","kind":{"confidence":)", 60s))
      << "a caption line of the microphone reaches the page:\n"
      << seen_text();

  {
    // The stop ends the live engine sessions with its signal: nothing is
    // left to run out a time limit.
    const tavik::testing::CapturedLog log(base::LogLevel::Warn);
    ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));
    for (const auto& record : log.records()) {
      EXPECT_FALSE(record.message.starts_with("live pipeline: track tasks still running after")) << record.message;
      EXPECT_FALSE(record.message.starts_with("live pipeline: an engine session did not end in time"))
          << record.message;
      EXPECT_FALSE(record.message.starts_with("live pipeline: a runtime thread did not stop in time"))
          << record.message;
    }
  }
  finalize::remove_pending_finalize(session_id);
  for (int i = 0; i < 1500 && m_control->forwarder_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(m_control->forwarder_running()) << "the forwarder ends with the pipeline's channel";
  EXPECT_TRUE(std::filesystem::exists(m_profile.sessions() / session_id / "live_transcript.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(m_profile.sessions() / session_id / "chunks/0001/mic_live_aec.wav"))
      << "a recording with several local speakers keeps the echo-cancelled microphone for live naming";
}

TEST_F(LiveCaptions, AModelThatCannotLoadTurnsTheLiveModeOffOnThePage) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::TempDir dir;
  const auto broken = dir.path() / "ggml-broken.bin";
  {
    std::ofstream out(broken);
    out << "not a model";
  }
  use_model(broken);
  auto speech = feed_microphone(make_speech("Is anybody there?"));
  const std::string started = start(virtual_mic_id());
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const std::string session_id = at(answer_value(started), "session_id").as_string();
  EXPECT_TRUE(wait_for("recording:snapshot", R"("live_mode_label":"off")", 30s))
      << "the page learns that nothing transcribes live";
  EXPECT_EQ(at(answer_value(call("recording_snapshot")), "live_mode_label").as_string(), "off");
  ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));
  finalize::remove_pending_finalize(session_id);
}

}  // namespace
}  // namespace tavik::recording_control
