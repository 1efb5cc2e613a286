// The recording snapshot event payload: compact, every member always.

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
        SnapshotCase{"ClockStopped", RecordingSnapshot{"idle", "", "", 0, 0, std::nullopt, "", false},
                     R"({"state":"idle","session_id":"","session_root":"","started_at_unix_seconds":0,"recorded_ms":0,)"
                     R"("clock_running_since_unix_ms":null,"live_mode_label":"","single_local_speaker":false})"},
        SnapshotCase{"ClockRunning",
                     RecordingSnapshot{"recording", "2026-01-02_10-00-00", "/home/u/Tavik/sessions/2026 \"x\"",
                                       1767348000, 18446744073709551615ull, 1767348000123, "Live · Whisper", true},
                     R"({"state":"recording","session_id":"2026-01-02_10-00-00","session_root":)"
                     R"("/home/u/Tavik/sessions/2026 \"x\"","started_at_unix_seconds":1767348000,)"
                     R"("recorded_ms":18446744073709551615,"clock_running_since_unix_ms":1767348000123,)"
                     R"("live_mode_label":"Live · Whisper","single_local_speaker":true})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::recording
