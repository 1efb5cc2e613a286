// One line of the live transcript file: exact compact text and the reading
// rules of its members.

#include "tavik/recording/live_transcript_line.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::recording {
namespace {

LiveTranscriptLine interim_line() {
  LiveTranscriptLine line;
  line.track = LiveTrack::System;
  line.start_ms = 1000;
  line.end_ms = 2500;
  line.text = "so \"we\" agree";
  line.final = false;
  line.received_at_unix = 1704099601;
  line.received_at_ms = 1704099601234;
  line.engine = "whisper";
  line.model = "base.en";
  line.kind = LiveLineKind::Interim;
  return line;
}

LiveTranscriptLine final_line() {
  LiveTranscriptLine line = interim_line();
  line.track = LiveTrack::Mic;
  line.final = true;
  line.kind = LiveLineKind::Final;
  line.words = {LiveWord{"so", 1000, 1200}, LiveWord{"agree", 2000, 2500}};
  return line;
}

struct LineCase {
  std::string name;
  LiveTranscriptLine line;
  std::string text;
};

class LiveTranscriptLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LiveTranscriptLines, WriteInMemberOrderAndReadBack) {
  EXPECT_EQ(serialize_live_transcript_line(GetParam().line), GetParam().text);
  EXPECT_EQ(json::read<LiveTranscriptLine>(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    LiveTranscriptLineRecords, LiveTranscriptLines,
    ::testing::Values(
        LineCase{"InterimWithoutWords", interim_line(),
                 R"({"track":"system","start_ms":1000,"end_ms":2500,"text":"so \"we\" agree","final":false,)"
                 R"("received_at_unix":1704099601,"received_at_ms":1704099601234,"engine":"whisper","model":"base.en",)"
                 R"("kind":"interim"})"},
        LineCase{"FinalWithWords", final_line(),
                 R"({"track":"mic","start_ms":1000,"end_ms":2500,"text":"so \"we\" agree","final":true,)"
                 R"("received_at_unix":1704099601,"received_at_ms":1704099601234,"engine":"whisper","model":"base.en",)"
                 R"("kind":"final","words":[{"text":"so","start_ms":1000,"end_ms":1200},)"
                 R"({"text":"agree","start_ms":2000,"end_ms":2500}]})"}),
    [](const auto& info) { return info.param.name; });

TEST(LiveTranscriptLineReading, DefaultsTheLaterMembers) {
  const auto line = json::read<LiveTranscriptLine>(
      R"({"track":"mic","start_ms":1,"end_ms":2,"text":"t","final":true,"received_at_unix":3})");
  ASSERT_TRUE(line) << line.error().to_string();
  EXPECT_EQ(line->received_at_ms, 0);
  EXPECT_EQ(line->engine, "");
  EXPECT_EQ(line->model, "");
  EXPECT_EQ(line->kind, LiveLineKind::Final);
  EXPECT_TRUE(line->words.empty());
}

TEST(LiveTranscriptLineReading, RefusesUnknownTracksAndKinds) {
  const auto track = json::read<LiveTranscriptLine>(
      R"({"track":"mic_aec","start_ms":1,"end_ms":2,"text":"t","final":true,"received_at_unix":3})");
  ASSERT_FALSE(track);
  EXPECT_EQ(track.error().message(), "unknown variant `mic_aec`, expected `mic` or `system`");
  const auto kind = json::read<LiveTranscriptLine>(
      R"({"track":"mic","start_ms":1,"end_ms":2,"text":"t","final":true,"received_at_unix":3,"kind":"partial"})");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(), "unknown variant `partial`, expected `final` or `interim`");
}

}  // namespace
}  // namespace tavik::recording
