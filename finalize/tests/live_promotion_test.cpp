/*
 * Checks when live captions may stand as a session's transcript and which uncaptioned stretches
 * come back as gaps. For a promotion, a test makes a session of silent audio of a chosen length,
 * writes caption lines to its live_transcript.jsonl and calls promote, which reads the manifest
 * back from disk. The captions must be written first, because they reach the promotion through the
 * folder alone. A refusal is an empty result; an accepted promotion leaves transcript.json behind.
 * Each case runs on a plain and on a sealed profile.
 */
#include "tavik/finalize/live_promotion.h"

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/recording/live_transcript_line.h"
#include "tavik/testing/captured_log.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

using recording::LiveTrack;
using recording::LiveTranscriptLine;

// Captions are final unless a test says otherwise, so passing false is how an interim one is made.
LiveTranscriptLine line(LiveTrack track, std::uint32_t start_ms, std::uint32_t end_ms, std::string text,
                        bool final = true) {
  LiveTranscriptLine out;
  out.track = track;
  out.start_ms = start_ms;
  out.end_ms = end_ms;
  out.text = std::move(text);
  out.final = final;
  out.received_at_unix = 1700000000;
  return out;
}

// Returns void because ASSERT_TRUE needs it; a failed write ends this helper alone and the calling
// test runs on. extra_line goes in last, exactly as given, so it must bring its own newline.
void write_live(const std::filesystem::path& folder, const std::vector<LiveTranscriptLine>& lines,
                const std::string& extra_line = {}) {
  std::string text;
  for (const auto& l : lines) text += recording::serialize_live_transcript_line(l).value() + "\n";
  text += extra_line;
  ASSERT_TRUE(sealfile::write_session_file(folder / "live_transcript.jsonl", text));
}

// Five made-up words no other line shares (not even their first four
// letters), so no line reads as a copy of another.
std::string distinct_words(int n) {
  // The first two letters are the base-26 digits of x, so words differ as long as x stays below
  // 676, that is for n up to 134; the longest session here, 60 s, needs n up to 29. For n = 0 the
  // first word is "aadfo".
  std::string text;
  for (int k = 0; k < 5; ++k) {
    const int x = n * 5 + k;
    if (k > 0) text += ' ';
    text += {static_cast<char>('a' + x % 26), static_cast<char>('a' + (x / 26) % 26),
             static_cast<char>('a' + (x * 7 + 3) % 26), static_cast<char>('a' + (x * 11 + 5) % 26), 'o'};
  }
  return text;
}

// Two-second lines from 0 to `until_ms`, alternating between the tracks,
// with distinct texts, leaving out [hole_from, hole_to).
std::vector<LiveTranscriptLine> covering(std::uint32_t until_ms, std::uint32_t hole_from = 0,
                                         std::uint32_t hole_to = 0) {
  std::vector<LiveTranscriptLine> lines;
  int n = 0;
  for (std::uint32_t at = 0; at + 2000 <= until_ms; at += 2000) {
    // Drops every line that touches the hole, so the silence can be longer than asked for: with
    // [20000, 29000) the lines at 20000 to 28000 go and captions resume at 30000. The default hole
    // [0, 0) drops nothing. A dropped line does not advance n, so the tracks still alternate
    // across the hole.
    if (at + 2000 > hole_from && at < hole_to) continue;
    const auto track = (n % 2 == 0) ? LiveTrack::Mic : LiveTrack::System;
    lines.push_back(line(track, at, at + 2000, distinct_words(n++)));
  }
  return lines;
}

class LivePromotionTest : public ::testing::TestWithParam<bool> {
 protected:
  // One chunk with both tracks silent for ms milliseconds: the audio fixes the session's length
  // and the captions alone supply words.
  std::filesystem::path session(const std::string& id, std::uint32_t ms, const test::ManifestTweak& tweak = {}) {
    return m_profile.make_session(id, {{test::silence(ms), test::silence(ms)}}, tweak);
  }
  std::optional<LivePromotion> promote(const std::filesystem::path& folder, const std::string& id) {
    return promote_live_transcript(folder, test::read_manifest(folder), id);
  }
  test::TestProfile m_profile{GetParam()};
};

TEST_P(LivePromotionTest, CaptionsWithAHoleUnderTenSecondsBecomeTheTranscriptWithNoGaps) {
  const auto folder = session("s1", 60000);
  // The silence really runs from 20000 to 30000, exactly ten seconds, and that much still makes no
  // gap.
  write_live(folder, covering(60000, 20000, 29000));
  const auto promotion = promote(folder, "s1");
  ASSERT_TRUE(promotion);
  EXPECT_TRUE(promotion->gaps.empty());
  ASSERT_EQ(promotion->spans.size(), 1u);
  const auto document = test::read_transcript(folder / "transcript.json");
  EXPECT_EQ(document.provider, "live");
  EXPECT_EQ(document.model, "live");
  ASSERT_EQ(document.chunks.size(), 1u);
  ASSERT_EQ(document.chunks[0].tracks.size(), 2u);
  EXPECT_EQ(document.chunks[0].tracks[0].track, transcript::TrackKind::Mic);
  EXPECT_EQ(document.chunks[0].tracks[0].source_wav_relative, "chunks/0001/mic.wav");
  EXPECT_FALSE(document.chunks[0].tracks[0].segments.empty());
  EXPECT_FALSE(document.chunks[0].tracks[1].segments.empty());
  // The transcript is sealed exactly when the profile is.
  EXPECT_EQ(test::is_sealed(folder / "transcript.json"), GetParam());
}

TEST_P(LivePromotionTest, GapsLongerThanTenSecondsArePatchedUnlessTheyMakeHalfTheSession) {
  // 10.5 s without captions in a 60 s session: one gap to patch.
  const auto long_session = session("s2", 60000);
  std::vector<LiveTranscriptLine> with_hole;
  for (const auto& l : covering(60000)) {
    // Also drops the line at 30000, which would end the hole 500 ms too early; the line added
    // below fills 30500 to 32000. It stands last in the file though it is not last in time, so the
    // gap found must not depend on file order.
    if (l.end_ms <= 20000 || l.start_ms >= 30500) with_hole.push_back(l);
  }
  with_hole.push_back(line(LiveTrack::System, 30500, 32000, "a late sentence to start the rest"));
  write_live(long_session, with_hole);
  const auto patched = promote(long_session, "s2");
  ASSERT_TRUE(patched);
  ASSERT_EQ(patched->gaps.size(), 1u);
  EXPECT_EQ(patched->gaps[0], (transcript::Gap{20000, 30500}));

  // The same hole in a 20 s session is too much of it.
  const auto short_session = session("s3", 20000);
  // The hole is again 10.5 s, from 4000 to 14500, but half of this session is 10 s.
  write_live(short_session, {line(LiveTrack::Mic, 0, 4000, "the first words of this short meeting"),
                             line(LiveTrack::Mic, 14500, 20000, "and the last words of this short meeting")});
  EXPECT_FALSE(promote(short_session, "s3"));
  EXPECT_FALSE(std::filesystem::exists(short_session / "transcript.json"));
}

TEST_P(LivePromotionTest, SilenceAtTheEndAndCaptionsPastTheAudioSetTheLastGap) {
  const auto folder = session("s4", 40000);
  // The last caption ends at 28000, which leaves 12 s up to the end of the audio: over ten
  // seconds, yet under half of the 40 s.
  write_live(folder, covering(28000));
  const auto promotion = promote(folder, "s4");
  ASSERT_TRUE(promotion);
  EXPECT_EQ(promotion->gaps, (std::vector<transcript::Gap>{{28000, 40000}}));

  const auto longer = session("s5", 30000);
  auto lines = covering(30000);
  // Starts where the audio ends and runs 22 s past it; the audio itself is fully captioned, so no
  // gap may come of the overrun.
  lines.push_back(line(LiveTrack::System, 30000, 52000, "words that ran on past the end of the recorded audio"));
  write_live(longer, lines);
  const auto extended = promote(longer, "s5");
  ASSERT_TRUE(extended);
  EXPECT_TRUE(extended->gaps.empty());
}

TEST_P(LivePromotionTest, InterimOnlyMissingOrBledCaptionsAreRefused) {
  const auto interim = session("s6", 20000);
  // The caption spans the whole session, so its missing final flag is what gets it refused.
  write_live(interim, {line(LiveTrack::Mic, 0, 20000, "only an interim caption here", false)});
  EXPECT_FALSE(promote(interim, "s6"));

  const auto missing = session("s7", 20000);
  EXPECT_FALSE(promote(missing, "s7"));

  // Every microphone caption repeats the system audio next to it.
  const auto bled = session("s8", 20000);
  std::vector<LiveTranscriptLine> lines;
  for (std::uint32_t at = 0; at < 20000; at += 4000) {
    const std::string text = "the loudspeaker said this sentence number " + std::to_string(at);
    lines.push_back(line(LiveTrack::System, at, at + 3000, text));
    // The same text 200 ms after the system line. The system lines alone leave pauses of just one
    // second, so the refusal comes from the copied microphone lines and not from a gap.
    lines.push_back(line(LiveTrack::Mic, at + 200, at + 3200, text));
  }
  write_live(bled, lines);
  EXPECT_FALSE(promote(bled, "s8"));
  EXPECT_FALSE(std::filesystem::exists(bled / "transcript.json"));
}

TEST_P(LivePromotionTest, AnUndecodableLineIsSkippedAndTheOthersAreUsed) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto folder = session("s9", 20000);
  write_live(folder, covering(20000), "{\"track\":\"mic\",broken\n");
  ASSERT_TRUE(promote(folder, "s9"));
  bool warned = false;
  for (const auto& record : log.records()) warned |= record.message.find("undecodable") != std::string::npos;
  EXPECT_TRUE(warned);
}

// The live pipeline's reader of the file serves the promotion: a bad line
// is reported by its place among the non-blank lines, and its track is read
// as a parsed value.
TEST_P(LivePromotionTest, ReadsTheCaptionsWithTheLivePipelinesReader) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto folder = session("s11", 20000);
  // The blank first line and the line of spaces below must not be counted. The text is written
  // directly because write_live can add a bad line only at the end.
  std::string text = "\n";
  bool first = true;
  for (const auto& l : covering(20000)) {
    text += recording::serialize_live_transcript_line(l).value() + "\n";
    if (first)
      text += "   \n{\"track\":3,\"start_ms\":0,\"end_ms\":1,\"text\":\"x\",\"final\":true,\"received_at_unix\":1}\n";
    first = false;
  }
  ASSERT_TRUE(sealfile::write_session_file(folder / "live_transcript.jsonl", text));
  ASSERT_TRUE(promote(folder, "s11"));
  std::vector<std::string> warnings;
  for (const auto& record : log.records()) {
    if (record.message.find("undecodable") != std::string::npos) warnings.push_back(record.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"live_transcript line 1 undecodable: invalid type: integer `3`, "
                                                "expected string or map at line 1 column 10"}));
}

TEST_P(LivePromotionTest, ChunkSpansTakeTheEchoCancelledFileAndKeepManifestOrderOnEqualStarts) {
  // The tweak names the echo-cancelled file for the first chunk alone, so the second shows the
  // fallback to the plain microphone track.
  const auto folder = m_profile.make_session(
      "s10",
      {{test::silence(1000), test::silence(1000)},
       {test::silence(0), test::silence(0)},
       {test::silence(1000), test::silence(1000)}},
      [](recording::SessionManifest& m) { m.chunks[0].mic_aec_wav_relative = "chunks/0001/mic_aec.wav"; });
  const auto spans = chunk_spans(test::read_manifest(folder));
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].mic_wav, "chunks/0001/mic_aec.wav");
  EXPECT_EQ(spans[0].mic_track, transcript::TrackKind::MicAec);
  EXPECT_EQ(spans[1].mic_track, transcript::TrackKind::Mic);
  // The empty chunk 2 starts where chunk 3 starts: manifest order stays.
  EXPECT_EQ(spans[1].offset_ms, spans[2].offset_ms);
  // Chunk indices count from one, while spans are indexed from zero.
  EXPECT_EQ(spans[1].chunk_index, 2u);
  EXPECT_EQ(spans[2].chunk_index, 3u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, LivePromotionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize
