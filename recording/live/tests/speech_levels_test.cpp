/*
 * Checks the per-device store of speech levels: recording samples, looking up a typical level, and
 * keeping it all in a JSON file. Samples enter a bounded history, and lookups take a median over
 * those that match the voice processing flag, unless an override is set. Updates on disk load the
 * file, apply a callback and save if the callback reports a change. Damage is handled at two
 * levels: a bad entry is skipped, while an unreadable file counts as empty and is set aside at the
 * next save.
 */
#include "tavik/live_pipeline/speech_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

using tavik::testing::read_file;

// Every sample made here has the same time, so tests that depend on "newest" rest on the order in
// the history and not on the timestamp.
LevelSample meeting(float speech, std::optional<std::string> session = std::nullopt,
                    std::optional<float> residue = std::nullopt, bool voice_processed = false) {
  return LevelSample{.at_unix = 1700000000,
                     .session_id = std::move(session),
                     .source = LevelSource::Meeting,
                     .speech_dbfs = speech,
                     .residue_dbfs = residue,
                     .voice_processed = voice_processed};
}

// Leaves the session, the residue and the voice processing flag at their defaults, so such a
// sample belongs to no session.
LevelSample calibration(float speech) {
  LevelSample sample;
  sample.at_unix = 1700000001;
  sample.source = LevelSource::Calibration;
  sample.speech_dbfs = speech;
  return sample;
}

// Binary mode keeps the bytes exactly as given, and the stream is closed on return, so a
// byte-for-byte comparison can follow.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SpeechLevels, HistoryKeepsTheTenNewestAndOneSamplePerSession) {
  SpeechLevels levels;
  // Eleven levels from -40 to -30 go into a history of ten, so -40 drops out and -39 becomes the
  // first.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(record_level_sample(levels, "mic", meeting(-40.0F + i)));
  const auto& history = levels.devices["mic"].history;
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history.front().speech_dbfs, -39.0F);  // the first one recorded is gone
  EXPECT_EQ(levels.schema_version, 1u);

  SpeechLevels sessions;
  ASSERT_TRUE(record_level_sample(sessions, "mic", meeting(-30, "a")));
  ASSERT_TRUE(record_level_sample(sessions, "mic", meeting(-31, "b")));
  // A second sample for session "a" removes the -30 and goes to the end; it does not take the old
  // one's place. The two calibrations below have no session and are both kept.
  ASSERT_TRUE(record_level_sample(sessions, "mic", meeting(-32, "a")));
  ASSERT_TRUE(record_level_sample(sessions, "mic", calibration(-20)));
  ASSERT_TRUE(record_level_sample(sessions, "mic", calibration(-21)));
  std::vector<float> kept;
  for (const LevelSample& s : sessions.devices["mic"].history) kept.push_back(s.speech_dbfs);
  EXPECT_EQ(kept, (std::vector<float>{-31, -32, -20, -21}));
}

// One row: a device's history and override, the flag to look up with, and the expected speech
// level with its origin and residue level. Empty optionals mean that no level is found.
struct LookupCase {
  std::string name;
  std::vector<LevelSample> history;
  std::optional<float> override_dbfs;
  bool voice_processed;
  std::optional<DeviceSpeechLevel> speech;
  std::optional<float> residue;
};

class SpeechLevelLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(SpeechLevelLookup, MedianAndOrigin) {
  SpeechLevels levels;
  // Set directly, without the recording function, so a row can hold any history it needs.
  levels.devices["mic"] = DeviceLevels{GetParam().history, GetParam().override_dbfs};
  EXPECT_EQ(device_speech_level(levels, "mic", GetParam().voice_processed), GetParam().speech);
  EXPECT_EQ(device_residue_level(levels, "mic", GetParam().voice_processed), GetParam().residue);
  // An unknown device gets nothing, even when another device has an override.
  EXPECT_EQ(device_speech_level(levels, "other", GetParam().voice_processed), std::nullopt);
}

// The median is the element at half the count in sorted order: of -30 and -20 that is index 1, so
// -20. The origin comes from the last matching sample in the list, even if the median is another
// sample's value: -30, -28 and a final calibration of -26 give -28 with origin Calibration. The
// override replaces the speech level whatever the flag, but leaves the residue alone: -70, -60 and
// -65 still give -65, and the sample without a residue is passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeechLevelLookup,
    ::testing::Values(LookupCase{"EvenCountTakesTheUpperMiddle",
                                 {meeting(-30), meeting(-20)},
                                 {},
                                 false,
                                 DeviceSpeechLevel{SpeechLevelOrigin::Learned, -20},
                                 {}},
                      LookupCase{"OddCountTakesTheMiddle",
                                 {meeting(-20), meeting(-30), meeting(-25)},
                                 {},
                                 false,
                                 DeviceSpeechLevel{SpeechLevelOrigin::Learned, -25},
                                 {}},
                      LookupCase{"OverrideWinsWithAnEmptyHistory",
                                 {},
                                 -18.5F,
                                 true,
                                 DeviceSpeechLevel{SpeechLevelOrigin::Override, -18.5F},
                                 {}},
                      LookupCase{"OtherVoiceProcessingCountsNot", {meeting(-30, {}, -60, true)}, {}, false, {}, {}},
                      LookupCase{"NewestCalibrationNamesTheOrigin",
                                 {meeting(-30), meeting(-28), calibration(-26)},
                                 {},
                                 false,
                                 DeviceSpeechLevel{SpeechLevelOrigin::Calibration, -28},
                                 {}},
                      LookupCase{"NewestMeetingNamesTheOrigin",
                                 {meeting(-30), calibration(-28), meeting(-26)},
                                 {},
                                 false,
                                 DeviceSpeechLevel{SpeechLevelOrigin::Learned, -28},
                                 {}},
                      LookupCase{"ResidueOnlyFromSamplesThatHaveOne",
                                 {meeting(-30, {}, -70), meeting(-31), meeting(-32, {}, -60), meeting(-33, {}, -65)},
                                 -10,
                                 false,
                                 DeviceSpeechLevel{SpeechLevelOrigin::Override, -10},
                                 -65}),
    [](const auto& info) { return info.param.name; });

TEST(SpeechLevels, NonFiniteLevelsAreRefusedAndChangeNothing) {
  SpeechLevels levels;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(record_level_sample(levels, "mic", meeting(nan)));
  // A bad residue refuses the whole sample, although its speech level is fine.
  EXPECT_FALSE(record_level_sample(levels, "mic", meeting(-30, "s", -inf)));
  EXPECT_FALSE(set_speech_level_override(levels, "mic", inf));
  // Comparing with a fresh object also shows that a refused call leaves no empty device entry
  // behind.
  EXPECT_EQ(levels, SpeechLevels{});
  // Clearing an override is valid even for an unknown device, and creates an empty entry for it.
  EXPECT_TRUE(set_speech_level_override(levels, "new", std::nullopt));
  EXPECT_EQ(levels.devices.at("new"), DeviceLevels{});
}

// Pins the exact text of the file. Devices come out sorted by key although "b-mic" was recorded
// first, and absent optional values are left out, not written as null. A float is written in short
// form, -20.1, without the extra digits it would show as a double.
TEST(SpeechLevels, WritesTheFileFormAndReadsItBack) {
  tavik::testing::TempDir dir;
  SpeechLevels levels;
  ASSERT_TRUE(record_level_sample(levels, "b-mic", meeting(-31.25F, "s1", -62.5F, true)));
  ASSERT_TRUE(record_level_sample(levels, "a-mic", calibration(-20.1F)));
  ASSERT_TRUE(set_speech_level_override(levels, "a-mic", -15.0F));
  ASSERT_TRUE(save_speech_levels(levels, dir.path()));
  EXPECT_EQ(read_file(dir / "speech_levels.json"),
            R"({
  "schema_version": 1,
  "devices": {
    "a-mic": {
      "history": [
        {
          "at_unix": 1700000001,
          "source": "calibration",
          "speech_dbfs": -20.1,
          "voice_processed": false
        }
      ],
      "override_dbfs": -15.0
    },
    "b-mic": {
      "history": [
        {
          "at_unix": 1700000000,
          "session_id": "s1",
          "source": "meeting",
          "speech_dbfs": -31.25,
          "residue_dbfs": -62.5,
          "voice_processed": true
        }
      ]
    }
  }
})");
  // This equality holds only if each float comes back to exactly the value that was saved.
  EXPECT_EQ(load_speech_levels(dir.path()), levels);
}

// One row: the file text and how much of it has to survive. A skipped sample and a skipped device
// each count as one.
struct ReadCase {
  std::string name;
  std::string text;
  std::size_t devices;  // after loading
  std::size_t samples;  // over every device
  std::size_t skipped;
};

// One sample or device that does not decode is left out and the rest kept:
// refusing the whole file would throw every device's calibration and
// learned history away, and the next save would write the loss to disk.
class SpeechLevelsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SpeechLevelsRead, KeepsWhatDecodes) {
  // Starts at a value no case expects, so a parser that never sets the count fails even where 0 is
  // right.
  std::size_t skipped = 99;
  auto levels = parse_speech_levels(GetParam().text, &skipped);
  ASSERT_TRUE(levels) << levels.error().to_string();
  std::size_t samples = 0;
  for (const auto& [key, device] : levels->devices) samples += device.history.size();
  EXPECT_EQ(levels->devices.size(), GetParam().devices);
  EXPECT_EQ(samples, GetParam().samples);
  EXPECT_EQ(skipped, GetParam().skipped);
}

// The smallest sample used here that decodes: session, residue and voice processing flag may be
// missing.
constexpr const char* GOOD = R"({"at_unix":1,"source":"meeting","speech_dbfs":-30})";

// A sample with an unknown source, or with a missing or null level, is dropped alone and its
// neighbour stays. A bad override drops its whole device, counted once, while device "m" remains.
// A device key given twice is not an error: the later, empty one replaces the earlier with its two
// samples, leaving one device, no samples and nothing skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeechLevelsRead,
    ::testing::Values(
        ReadCase{"Empty", "{}", 0, 0, 0},
        ReadCase{"ExtraTopLevelKey", std::string(R"({"x":[1],"devices":{"m":{"history":[)") + GOOD + "]}}}", 1, 1, 0},
        ReadCase{"SampleWithAnUnknownSource",
                 std::string(R"({"devices":{"m":{"history":[)") + GOOD +
                     R"(,{"at_unix":2,"source":"guess","speech_dbfs":-1}]}}})",
                 1, 1, 1},
        ReadCase{"SampleWithoutSpeechLevel",
                 std::string(R"({"devices":{"m":{"history":[{"at_unix":2,"source":"meeting"},)") + GOOD + "]}}}", 1, 1,
                 1},
        ReadCase{"NullLevelAsAnOldWriterLeftIt",
                 std::string(R"({"devices":{"m":{"history":[{"at_unix":2,"source":"meeting","speech_dbfs":null},)") +
                     GOOD + "]}}}",
                 1, 1, 1},
        ReadCase{"DeviceWithABadOverride",
                 std::string(R"({"devices":{"bad":{"override_dbfs":"loud"},"m":{"history":[)") + GOOD + "]}}}", 1, 1,
                 1},
        ReadCase{"DeviceKeyTwiceLaterWins",
                 std::string(R"({"devices":{"m":{"history":[)") + GOOD + "," + GOOD + R"(]},"m":{"history":[]}}})", 1,
                 0, 0}),
    [](const auto& info) { return info.param.name; });

// The three texts are cut short, repeat the top-level "devices" key, and have an array at the top.
// Unlike a single bad entry, each of these makes the whole file unreadable.
TEST(SpeechLevels, ADamagedFileLoadsEmptyAndIsKeptAsideWhenSaved) {
  for (const std::string_view damaged :
       {std::string_view(R"({"devices":{"m":{"history":[)"), std::string_view(R"({"devices":{},"devices":{}})"),
        std::string_view("[1,2]")}) {
    tavik::testing::TempDir dir;
    write_text(dir / "speech_levels.json", damaged);
    EXPECT_EQ(load_speech_levels(dir.path()), SpeechLevels{}) << damaged;
    // The update starts from empty levels, so saving would overwrite the only copy of the damaged
    // text if it were not put aside first.
    ASSERT_TRUE(update_speech_levels(
        dir.path(), [](SpeechLevels& levels) { return record_level_sample(levels, "m", calibration(-22)); }));
    // The copy must hold the original bytes unchanged, so that they can still be examined or
    // repaired by hand.
    EXPECT_EQ(read_file(dir / "speech_levels.json.corrupt"), damaged);
    EXPECT_EQ(load_speech_levels(dir.path()).devices.at("m").history.size(), 1u);
  }
}

// The second update has to load what the first one saved. Both calibrations survive because
// neither has a session that could replace the other.
TEST(SpeechLevels, AReadableFileIsNotKeptAside) {
  tavik::testing::TempDir dir;
  ASSERT_TRUE(
      update_speech_levels(dir.path(), [](SpeechLevels& l) { return record_level_sample(l, "m", calibration(-1)); }));
  ASSERT_TRUE(
      update_speech_levels(dir.path(), [](SpeechLevels& l) { return record_level_sample(l, "m", calibration(-2)); }));
  EXPECT_FALSE(std::filesystem::exists(dir / "speech_levels.json.corrupt"));
  EXPECT_EQ(load_speech_levels(dir.path()).devices.at("m").history.size(), 2u);
}

TEST(SpeechLevels, AChangeThatChangesNothingWritesNothing) {
  tavik::testing::TempDir dir;
  // Returning false tells the update that there is nothing to save; it still succeeds and creates
  // no file.
  ASSERT_TRUE(update_speech_levels(dir.path(), [](SpeechLevels&) { return false; }));
  EXPECT_FALSE(std::filesystem::exists(dir / "speech_levels.json"));
}

// Each update is a load, a change and a save. Unless the whole cycle excludes the other thread,
// both could load the same state and the later save would erase the earlier device.
TEST(SpeechLevels, TwoThreadsSavingLoseNothing) {
  tavik::testing::TempDir dir;
  constexpr int PER_THREAD = 25;
  auto writer = [&](std::string prefix) {
    for (int i = 0; i < PER_THREAD; ++i) {
      // The prefix and the number make each device name unique across both threads, so a lost
      // update shows up as a missing device.
      const std::string device = prefix + std::to_string(i);
      ASSERT_TRUE(update_speech_levels(dir.path(), [&](SpeechLevels& levels) {
        return record_level_sample(levels, device, meeting(-30, prefix + "session"));
      }));
    }
  };
  std::jthread a(writer, "a-");
  std::jthread b(writer, "b-");
  // Both threads must be done before the file is loaded; left to their destructors, they would
  // join only at the end of the test.
  a.join();
  b.join();
  const SpeechLevels levels = load_speech_levels(dir.path());
  // Two threads with 25 devices each must leave 50 entries.
  EXPECT_EQ(levels.devices.size(), 2u * PER_THREAD);
}

}  // namespace
}  // namespace tavik::live_pipeline
