// The microphone switch and mute of a running recording, through the
// dispatcher, on the private PulseAudio daemon.

#include <gtest/gtest.h>

#include <thread>

#include "recording_commands_fixture.h"
#include "tavik/audio_engine/mic_volume.h"
#include "tavik/finalize/pending_finalize.h"

namespace tavik::recording_control {
namespace {

using namespace fixtures;
using audio_engine::testing::feed_microphone;
using audio_engine::testing::make_tone;
using audio_engine::testing::source_named;

class MicSwitch : public RecordingCommands {
 protected:
  // The daemon serves every test of the binary: the microphone's level goes
  // back to what it was.
  void TearDown() override {
    if (m_saved_volume) (void)audio_engine::set_mic_endpoint_volume(virtual_mic_id(), *m_saved_volume);
    RecordingCommands::TearDown();
  }
  void set_level(std::uint32_t mic, float level) {
    if (!m_saved_volume) m_saved_volume = audio_engine::get_mic_endpoint_volume(mic);
    ASSERT_TRUE(audio_engine::set_mic_endpoint_volume(mic, level));
  }

  void SetUp() override {
    make_control([this](RecordingServices& s) {
      s.level_hints = [this](const std::string& description, bool voice_processed) {
        std::lock_guard lock(m_mutex);
        m_gates_asked.emplace_back(description, voice_processed);
        return recorder::LevelHints{0.05F, std::int16_t{300}};
      };
    });
  }
  std::vector<std::pair<std::string, bool>> m_gates_asked;
  std::optional<float> m_saved_volume;
};

TEST_F(MicSwitch, RefusalsWithoutARecordingTouchNoDevice) {
  REQUIRE_PULSE_DAEMON();
  const std::uint32_t mic = virtual_mic_id();
  ASSERT_NE(mic, 0u);
  set_level(mic, 0.5F);
  EXPECT_EQ(call("switch_recording_mic", R"({"sourceId":999999})"),
            err(AppError::recording("mic source 999999 not found")))
      << "an unknown source is named even with no recording";
  EXPECT_EQ(call("switch_recording_mic", fmt::format(R"({{"sourceId":{}}})", mic)), err(AppError::not_recording()));
  EXPECT_EQ(call("set_mic_muted", R"({"muted":true})"), err(AppError::not_recording()));
  EXPECT_NEAR(*audio_engine::get_mic_endpoint_volume(mic), 0.5F, 0.01F);
  EXPECT_TRUE(m_gates_asked.empty());
}

TEST_F(MicSwitch, MuteAndUnmuteLeaveTheDevicesLevelAloneAndASwitchUsesTheNewMicrophonesGates) {
  REQUIRE_PULSE_DAEMON();
  auto tone = feed_microphone(make_tone(1000, 4));
  const std::uint32_t mic = virtual_mic_id();
  set_level(mic, 0.6F);
  const std::string started = start(mic);
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const std::string session_id = at(answer_value(started), "session_id").as_string();

  // The user's level stays as it was through a mute and an unmute: never
  // 0, never raised to full scale. Muting through the endpoint's volume
  // would silence every other program's use of the microphone too and lose
  // the level the user had set; the recorder silences its own capture.
  EXPECT_EQ(call("set_mic_muted", R"({"muted":true})"), ok("null"));
  EXPECT_NEAR(*audio_engine::get_mic_endpoint_volume(mic), 0.6F, 0.01F);
  EXPECT_FALSE(*audio_engine::get_mic_muted(mic));
  EXPECT_EQ(call("set_mic_muted", R"({"muted":false})"), ok("null"));
  EXPECT_NEAR(*audio_engine::get_mic_endpoint_volume(mic), 0.6F, 0.01F);

  EXPECT_EQ(call("switch_recording_mic", fmt::format(R"({{"sourceId":{}}})", mic)), ok("null"))
      << "switching to the microphone in use changes nothing";
  const auto other = source_named("speakers.monitor");
  ASSERT_TRUE(other);
  EXPECT_EQ(call("switch_recording_mic", fmt::format(R"({{"sourceId":{}}})", other->id)), ok("null"));
  {
    std::lock_guard lock(m_mutex);
    ASSERT_FALSE(m_gates_asked.empty());
    EXPECT_EQ(m_gates_asked.back(), std::make_pair(other->description, false));
  }
  const std::uint64_t before = at(answer_value(call("recording_snapshot")), "recorded_ms").as_u64();
  std::uint64_t after = before;
  for (int i = 0; i < 200 && after <= before; ++i) {
    std::this_thread::sleep_for(20ms);
    after = at(answer_value(call("recording_snapshot")), "recorded_ms").as_u64();
  }
  EXPECT_GT(after, before) << "the recording goes on after the switch";
  ASSERT_TRUE(call("stop_recording").starts_with("{\"ok\":"));
  finalize::remove_pending_finalize(session_id);
}

}  // namespace
}  // namespace tavik::recording_control
