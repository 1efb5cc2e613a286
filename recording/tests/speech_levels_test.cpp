#include "tavik/recording/speech_levels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tavik/testing/temp_dir.h"

namespace tavik::recording {
namespace {

LevelSample sample(std::int64_t at, std::optional<std::string> session, float speech, bool processed = false,
                   LevelSource source = LevelSource::Meeting) {
  return LevelSample{at, std::move(session), source, speech, std::nullopt, processed};
}

TEST(SpeechLevels, TheHistoryKeepsTheNewestTenAndOneSamplePerSession) {
  SpeechLevels levels;
  for (std::int64_t i = 0; i < 12; ++i) record_level_sample(levels, "mic-a", sample(i, "s" + std::to_string(i), -30));
  record_level_sample(levels, "mic-a", sample(100, "s11", -20));
  const auto& history = levels.devices.at("mic-a").history;
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history.front().at_unix, 2);
  EXPECT_EQ(history.back(), sample(100, "s11", -20));
  // Calibrations carry no session and never replace each other.
  record_level_sample(levels, "mic-a", sample(101, std::nullopt, -25, false, LevelSource::Calibration));
  record_level_sample(levels, "mic-a", sample(102, std::nullopt, -26, false, LevelSource::Calibration));
  EXPECT_EQ(levels.devices.at("mic-a").history.size(), 10u);
  EXPECT_EQ(levels.devices.at("mic-a").history.back().at_unix, 102);
}

TEST(SpeechLevels, TheLevelInForceIsTheOverrideElseTheMiddleOfTheMatchingSamples) {
  SpeechLevels levels;
  EXPECT_EQ(device_speech_level(levels, "mic-a", false), std::nullopt);
  record_level_sample(levels, "mic-a", sample(1, "s1", -30));
  record_level_sample(levels, "mic-a", sample(2, "s2", -20));
  record_level_sample(levels, "mic-a", sample(3, "s3", -40, true));
  record_level_sample(levels, "mic-a", sample(4, std::nullopt, -25, false, LevelSource::Calibration));
  EXPECT_EQ(device_speech_level(levels, "mic-a", false), (DeviceSpeechLevel{-25, LevelOrigin::Calibration}));
  EXPECT_EQ(device_speech_level(levels, "mic-a", true), (DeviceSpeechLevel{-40, LevelOrigin::Learned}));
  set_speech_level_override(levels, "mic-a", -33.5f);
  EXPECT_EQ(device_speech_level(levels, "mic-a", true), (DeviceSpeechLevel{-33.5f, LevelOrigin::Override}));
  set_speech_level_override(levels, "mic-a", std::nullopt);
  EXPECT_EQ(device_speech_level(levels, "mic-a", true)->origin, LevelOrigin::Learned);
}

TEST(SpeechLevels, TheFileReadsBackAndAnUnreadableOneIsAnEmptyStore) {
  const tavik::testing::TempDir profile;
  EXPECT_EQ(load_speech_levels(profile.path()), SpeechLevels{});
  SpeechLevels levels;
  record_level_sample(levels, "mic-a", LevelSample{5, "s1", LevelSource::Meeting, -31.5f, -60.0f, true});
  ASSERT_TRUE(save_speech_levels(levels, profile.path()));
  EXPECT_EQ(load_speech_levels(profile.path()), levels);
  std::ofstream(profile / "speech_levels.json") << "{not json";
  EXPECT_EQ(load_speech_levels(profile.path()), SpeechLevels{});
}

TEST(SpeechLevels, ChangesFromManyThreadsAtOnceAreAllKept) {
  const tavik::testing::TempDir profile;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string device = "mic-" + std::to_string(t);
        ASSERT_TRUE(update_speech_levels(profile.path(), [&](SpeechLevels& levels) {
          record_level_sample(levels, device, sample(i, std::nullopt, -30));
        }));
      }
    });
  }
  threads.clear();
  const SpeechLevels levels = load_speech_levels(profile.path());
  ASSERT_EQ(levels.devices.size(), 8u);
  for (const auto& [device, entry] : levels.devices) EXPECT_EQ(entry.history.size(), 5u) << device;
}

}  // namespace
}  // namespace tavik::recording
