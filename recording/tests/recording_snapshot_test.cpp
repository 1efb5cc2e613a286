// The recording snapshot: taken from the recorder's reading and clocks, and
// written as the compact event payload with every member.

#include "tavik/recording/recording_snapshot.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::recording {
namespace {

struct SnapshotCase {
  std::string name;
  RecordingSnapshot snapshot;
  std::string payload;
};

class SnapshotPayload : public ::testing::TestWithParam<SnapshotCase> {};
TEST_P(SnapshotPayload, IsCompactWithEveryMember) {
  EXPECT_EQ(recording_snapshot_event_payload(GetParam().snapshot), GetParam().payload);
  json::Writer writer;
  serialize_recording_snapshot_event(GetParam().snapshot, writer);
  EXPECT_EQ(writer.take_result().value(), GetParam().payload);
  EXPECT_EQ(json::read<RecordingSnapshot>(GetParam().payload).value(), GetParam().snapshot);
}
INSTANTIATE_TEST_SUITE_P(
    RecordingSnapshot, SnapshotPayload,
    ::testing::Values(
        SnapshotCase{"ClockStopped", RecordingSnapshot{RecorderState::Idle, "", "", 0, 0, std::nullopt, "", false},
                     R"({"state":"idle","session_id":"","session_root":"","started_at_unix_seconds":0,"recorded_ms":0,)"
                     R"("clock_running_since_unix_ms":null,"live_mode_label":"","single_local_speaker":false})"},
        SnapshotCase{
            "ClockRunning",
            RecordingSnapshot{RecorderState::Recording, "2026-01-02_10-00-00", "/home/u/Tavik/sessions/2026 \"x\"",
                              1767348000, 18446744073709551615ull, 1767348000123, "Live · Whisper", true},
            R"({"state":"recording","session_id":"2026-01-02_10-00-00","session_root":)"
            R"("/home/u/Tavik/sessions/2026 \"x\"","started_at_unix_seconds":1767348000,)"
            R"("recorded_ms":18446744073709551615,"clock_running_since_unix_ms":1767348000123,)"
            R"("live_mode_label":"Live · Whisper","single_local_speaker":true})"},
        SnapshotCase{"Stopped", RecordingSnapshot{RecorderState::Stopped, "s", "/s", -5, 7, std::nullopt, "Off", false},
                     R"({"state":"stopped","session_id":"s","session_root":"/s","started_at_unix_seconds":-5,)"
                     R"("recorded_ms":7,"clock_running_since_unix_ms":null,"live_mode_label":"Off",)"
                     R"("single_local_speaker":false})"}),
    [](const auto& info) { return info.param.name; });

TEST(RecorderStates, AreNamedInDeclarationOrder) {
  const auto unknown = json::read<RecorderState>(R"("Recording")");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `Recording`, expected one of `idle`, `recording`, `paused`, `stopped`");
}

RecorderReading reading(RecorderState state, std::string folder = "/home/u/Tavik/sessions/2026-01-02_10-00-00") {
  return RecorderReading{state, std::move(folder), 1767348000, "Live · Nemotron", true};
}

TEST(TakingASnapshot, RunsTheClockOnlyWhileRecording) {
  const RecordingSnapshot recording = make_recording_snapshot(reading(RecorderState::Recording), 1767348065000, 65000);
  EXPECT_EQ(recording, (RecordingSnapshot{RecorderState::Recording, "2026-01-02_10-00-00",
                                          "/home/u/Tavik/sessions/2026-01-02_10-00-00", 1767348000, 65000,
                                          1767348065000, "Live · Nemotron", true}));
  for (const RecorderState state : {RecorderState::Idle, RecorderState::Paused, RecorderState::Stopped}) {
    const RecordingSnapshot still = make_recording_snapshot(reading(state), 1767348065000, 65000);
    EXPECT_EQ(still.state, state);
    EXPECT_EQ(still.recorded_ms, 65000u);
    EXPECT_EQ(still.clock_running_since_unix_ms, std::nullopt);
  }
}

TEST(TakingASnapshot, TwoSnapshotsOfOneRecordingGiveTheSameDuration) {
  // One second later on the wall clock the recorder's clock has moved by
  // the same second: the page's duration at a common later time agrees.
  const RecordingSnapshot first = make_recording_snapshot(reading(RecorderState::Recording), 1767348065000, 65000);
  const RecordingSnapshot second = make_recording_snapshot(reading(RecorderState::Recording), 1767348066000, 66000);
  const std::int64_t later = 1767348070500;
  const auto duration_at = [&](const RecordingSnapshot& s) {
    return static_cast<std::int64_t>(s.recorded_ms) + (later - *s.clock_running_since_unix_ms);
  };
  EXPECT_EQ(duration_at(first), duration_at(second));
  EXPECT_EQ(duration_at(first), 70500);
}

struct FolderCase {
  std::string name;
  std::string folder;
  std::string session_id;
  std::string session_root;
};

class SnapshotFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SnapshotFolders, NameTheSessionByTheFoldersLastComponent) {
  const RecordingSnapshot snapshot = make_recording_snapshot(reading(RecorderState::Paused, GetParam().folder), 0, 0);
  EXPECT_EQ(snapshot.session_id, GetParam().session_id);
  EXPECT_EQ(snapshot.session_root, GetParam().session_root);
  // Whatever the folder's bytes, the payload is valid JSON text.
  EXPECT_TRUE(json::parse(recording_snapshot_event_payload(snapshot)));
}

INSTANTIATE_TEST_SUITE_P(
    RecordingSnapshot, SnapshotFolders,
    ::testing::Values(FolderCase{"Plain", "/p/sessions/abc", "abc", "/p/sessions/abc"},
                      FolderCase{"TrailingSeparator", "/p/sessions/abc/", "abc", "/p/sessions/abc/"},
                      FolderCase{"Relative", "abc", "abc", "abc"}, FolderCase{"RootOnly", "/", "", "/"},
                      FolderCase{"Empty", "", "", ""},
                      FolderCase{"EndsInParent", "/p/sessions/..", "", "/p/sessions/.."},
                      FolderCase{"LastNotUtf8", "/p/sessions/ab\xff", "", "/p/sessions/ab\xEF\xBF\xBD"},
                      FolderCase{"ParentNotUtf8", "/p/s\xff/abc", "abc", "/p/s\xEF\xBF\xBD/abc"}),
    [](const auto& info) { return info.param.name; });

TEST(WallClock, ReadsUnixMilliseconds) {
  // After 2020-01-01 and not in the far future: milliseconds, not seconds
  // or microseconds.
  const std::int64_t now = wall_clock_unix_ms();
  EXPECT_GT(now, 1577836800000);
  EXPECT_LT(now, 32503680000000);
}

}  // namespace
}  // namespace tavik::recording
