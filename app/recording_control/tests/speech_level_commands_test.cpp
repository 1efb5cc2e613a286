// The speech-level commands over a temporary profile, the gate rule, and a
// calibration that listens to a tone on the private PulseAudio daemon.

#include "tavik/recording_control/speech_level_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/live_pipeline/speech_levels.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recording_control {
namespace {

using namespace std::chrono_literals;
using recording::LevelSample;
using recording::LevelSource;

LevelSample sample(float speech, std::optional<float> residue, bool voice_processed = false,
                   LevelSource source = LevelSource::Meeting) {
  LevelSample s;
  s.at_unix = 1'700'000'000;
  // Every meeting sample comes from a session of its own.
  static int next_session = 0;
  s.session_id =
      source == LevelSource::Meeting ? std::optional<std::string>("s" + std::to_string(++next_session)) : std::nullopt;
  s.source = source;
  s.speech_dbfs = speech;
  s.residue_dbfs = residue;
  s.voice_processed = voice_processed;
  return s;
}

live_pipeline::SpeechLevels store(std::vector<LevelSample> history, std::optional<float> override_dbfs = {}) {
  live_pipeline::SpeechLevels levels;
  levels.devices["Mic"] = recording::DeviceLevels{std::move(history), override_dbfs};
  return levels;
}

TEST(MicGates, FollowTheStoredLevels) {
  struct Case {
    const char* name;
    live_pipeline::SpeechLevels levels;
    bool voice_processed;
    std::optional<float> seed;
    std::optional<std::int16_t> floor;
  };
  const std::vector<Case> cases = {
      {"override only", store({}, -20.0F), false, 0.019953F, std::nullopt},
      {"quiet room", store({sample(-30, -60)}), false, 0.0079433F, 9},
      {"residue too close to the speech", store({sample(-30, -38)}), false, std::nullopt, 73},
      {"loud speech", store({sample(-20, -45)}), false, 0.019953F, 32},
      {"no residue anywhere", store({sample(-30, std::nullopt)}), false, std::nullopt, std::nullopt},
      {"calibration only, asked without processing",
       store({sample(-25, std::nullopt, false, LevelSource::Calibration)}), false, std::nullopt, std::nullopt},
      {"processed samples, asked without", store({sample(-30, -60, true)}), false, std::nullopt, std::nullopt},
      {"processed samples, asked with", store({sample(-30, -60, true)}), true, 0.0079433F, 9},
      {"unknown device", live_pipeline::SpeechLevels{}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MicGates gates = mic_gates_for_device(c.levels, "Mic", c.voice_processed);
    ASSERT_EQ(gates.env_min.has_value(), c.seed.has_value());
    if (c.seed) {
      EXPECT_NEAR(*gates.env_min, *c.seed, 1e-5);
    }
    EXPECT_EQ(gates.floor, c.floor);
  }
}

TEST(MicGates, TheMedianOfFourSamplesIsTheUpperMiddleOne) {
  // Speech -40, -30, -20, -10 with residue -60: the median speech is -20,
  // so t = -34 and residue + 6 = -54 leaves it there.
  const auto levels = store({sample(-40, -60), sample(-10, -60), sample(-30, -60), sample(-20, -60)});
  EXPECT_NEAR(*mic_gates_for_device(levels, "Mic", false).env_min, std::pow(10.0F, -34.0F / 20.0F), 1e-6);
}

TEST(MicGates, TheReaderLoadsTheProfileStoreOnEveryCall) {
  testing::TempDir profile;
  const auto reader = mic_gates_reader(profile.path());
  EXPECT_FALSE(reader("Mic", false).env_min);
  ASSERT_TRUE(speech_level_set_override(profile.path(), "Mic", -20.0));
  EXPECT_NEAR(*reader("Mic", false).env_min, 0.019953F, 1e-5);
}

TEST(SpeechLevelCommands, OverridesAreClampedAndListed) {
  testing::TempDir profile;
  const struct {
    const char* device;
    std::optional<double> dbfs;
  } sets[] = {{"A", -75.0}, {"B", 3.0}, {"C", -20.5}, {"D", std::nullopt}};
  for (const auto& s : sets) ASSERT_TRUE(speech_level_set_override(profile.path(), s.device, s.dbfs));
  EXPECT_EQ(speech_levels_list(profile.path()),
            R"([{"device":"A","effective_dbfs":-60.0,"source":"override","samples":0,"override_dbfs":-60.0},)"
            R"({"device":"B","effective_dbfs":0.0,"source":"override","samples":0,"override_dbfs":0.0},)"
            R"({"device":"C","effective_dbfs":-20.5,"source":"override","samples":0,"override_dbfs":-20.5},)"
            R"({"device":"D","effective_dbfs":null,"source":null,"samples":0,"override_dbfs":null}])");
  // Clearing an override leaves the device with its samples.
  ASSERT_TRUE(speech_level_set_override(profile.path(), "C", std::nullopt));
  EXPECT_NE(speech_levels_list(profile.path()).find(R"({"device":"C","effective_dbfs":null)"), std::string::npos);
}

TEST(SpeechLevelCommands, TheListPrefersProcessedSamplesAndNamesTheNewestKind) {
  testing::TempDir profile;
  ASSERT_TRUE(live_pipeline::update_speech_levels(profile.path(), [](live_pipeline::SpeechLevels& levels) {
    // Processed: -30, -25, -20, -10 → upper median -20; the newest is a
    // calibration.
    for (float v : {-30.0F, -25.0F, -10.0F}) live_pipeline::record_level_sample(levels, "Both", sample(v, -60, true));
    auto calibration = sample(-20, std::nullopt, true, LevelSource::Calibration);
    live_pipeline::record_level_sample(levels, "Both", calibration);
    live_pipeline::record_level_sample(levels, "Both", sample(-5, -60, false));
    live_pipeline::record_level_sample(levels, "Raw", sample(-33, -60, false));
    return true;
  }));
  EXPECT_EQ(speech_levels_list(profile.path()),
            R"([{"device":"Both","effective_dbfs":-20.0,"source":"calibration","samples":5,"override_dbfs":null},)"
            R"({"device":"Raw","effective_dbfs":-33.0,"source":"learned","samples":1,"override_dbfs":null}])");
}

// The commands share the store of the live start and the finalize: one
// entry that does not decode costs only that entry, and the damaged file
// is kept aside, never overwritten.
TEST(SpeechLevelCommands, AnOverrideKeepsTheHistoryOfEveryOtherDevice) {
  testing::TempDir profile;
  std::ofstream(profile / "speech_levels.json")
      << R"({"schema_version":1,"devices":{"Headset":{"history":[)"
         R"({"at_unix":1,"source":"meeting","speech_dbfs":-21.5,"voice_processed":false},)"
         R"({"at_unix":2,"source":"meeting","voice_processed":false}]}}})";
  ASSERT_TRUE(speech_level_set_override(profile.path(), "Laptop", -30.0));
  EXPECT_EQ(speech_levels_list(profile.path()),
            R"([{"device":"Headset","effective_dbfs":-21.5,"source":"learned","samples":1,"override_dbfs":null},)"
            R"({"device":"Laptop","effective_dbfs":-30.0,"source":"override","samples":0,"override_dbfs":-30.0}])");

  // A file that is no store at all is kept aside before the new one is
  // written.
  std::ofstream(profile / "speech_levels.json", std::ios::trunc) << "{not json";
  ASSERT_TRUE(speech_level_set_override(profile.path(), "Laptop", -31.0));
  EXPECT_TRUE(std::filesystem::exists(profile / "speech_levels.json.corrupt"));
}

TEST(SpeechLevelCommands, AnUnwritableStoreIsAConfigError) {
  testing::TempDir dir;
  const auto not_a_folder = dir.path() / "file";
  std::ofstream(not_a_folder) << "x";
  auto done = speech_level_set_override(not_a_folder, "Mic", -20.0);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_TRUE(done.error().text().starts_with("save speech levels: ")) << done.error().text();
}

TEST(SpeechLevelCalibration, ATonePlayedIntoTheMicrophoneIsStoredAsACalibrationSample) {
  REQUIRE_PULSE_DAEMON();
  auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  testing::TempDir profile;
  {
    // The tone sounds through the whole capture: it is heard before the
    // calibration listens, and one play lasts longer than the capture. The
    // capture is the app's own eight seconds: a record stream opened on the
    // test daemon's microphone after it went unread may hear up to two
    // seconds of silence first, which a shorter capture cannot spare.
    auto feed = audio_engine::testing::feed_microphone(audio_engine::testing::make_tone(330, 12.0, 0.5));
    ASSERT_TRUE(audio_engine::testing::wait_until_heard(*mic, 0.25));
    auto done = calibrate_speech_level(profile.path(), mic->id, "VirtualMic", live_calibration_services());
    ASSERT_TRUE(done) << done.error().text();
  }
  const auto levels = live_pipeline::load_speech_levels(profile.path());
  ASSERT_EQ(levels.devices.count("VirtualMic"), 1u);
  const auto& history = levels.devices.at("VirtualMic").history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].source, LevelSource::Calibration);
  EXPECT_FALSE(history[0].session_id);
  EXPECT_FALSE(history[0].residue_dbfs);
  EXPECT_FALSE(history[0].voice_processed);
  // A tone at half of full scale peaks at about -6 dBFS.
  EXPECT_NEAR(history[0].speech_dbfs, -6.0F, 1.5F);
  EXPECT_NE(speech_levels_list(profile.path()).find(R"("source":"calibration","samples":1)"), std::string::npos);
}

TEST(SpeechLevelCalibration, SilenceAndUnknownSourcesLeaveTheStoreAlone) {
  REQUIRE_PULSE_DAEMON();
  auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  testing::TempDir profile;
  ASSERT_TRUE(speech_level_set_override(profile.path(), "VirtualMic", -20.0));
  const std::string before = speech_levels_list(profile.path());

  CalibrationServices silent = live_calibration_services();
  silent.capture_length = 2s;
  auto quiet = calibrate_speech_level(profile.path(), mic->id, "VirtualMic", silent);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_EQ(quiet.error().text(), "Calibration didn't hear enough speech — keep talking while it listens.");

  auto unknown = calibrate_speech_level(profile.path(), 12345, "VirtualMic", silent);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), foundation::AppErrorKind::Recording);
  EXPECT_EQ(unknown.error().text(), "mic source 12345 not found");
  EXPECT_EQ(speech_levels_list(profile.path()), before);
}

}  // namespace
}  // namespace tavik::recording_control
