// Speakers carried into a transcript held in memory, the segments a
// diarization covers, and the check that the transcript file is unchanged.

#include <gtest/gtest.h>

#include "session_fixture.h"
#include "tavik/diarization/transcript_speakers.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::diarization {
namespace {

using namespace testing;
using transcript::TrackKind;
using Ids = std::vector<std::optional<std::uint32_t>>;

// In segment order, so a segment that was cut shows up as several entries.
Ids transcript_speakers_of(const transcript::TrackTranscript& track) {
  Ids ids;
  for (const auto& s : track.segments) ids.push_back(s.speaker_id);
  return ids;
}

// Six system segments a second long, two seconds apart; the mic track
// already carries speaker 9.
transcript::SessionTranscript six_segments() {
  std::vector<transcript::Segment> system;
  // All start with speaker 1, so a test can tell an id that was replaced or cleared from one that
  // was left alone.
  for (std::uint32_t i = 0; i < 6; ++i) system.push_back(segment(i * 2000, i * 2000 + 1000, "one two three", 1));
  return session_transcript({chunk_transcript(
      1, {track(TrackKind::System, system), track(TrackKind::Mic, {segment(0, 1000, "hello there", 9)})})});
}

// Leaves the mic flag at its default, which selects the system side. Key 0 is the chunk's position
// in the transcript, while its chunk index is 1.
SideSpeakers system_turns(std::vector<SpeakerTurn> turns) {
  SideSpeakers side;
  side.speakers = TurnsByPosition{{0, std::move(turns)}};
  return side;
}

TEST(ApplySpeakerTurns, FillsSegmentsWithoutATurnFromTheNearestEarlierSpeaker) {
  transcript::SessionTranscript document = six_segments();
  // Turns only over the third and the fifth segment.
  const std::vector<SideSpeakers> sides{system_turns({{4000, 5000, 4}, {8000, 9000, 7}})};
  apply_speaker_turns(document, sides);
  // Segments 3 and 5 take the speaker before them, 4 and 7. Segments 0 and 1 have nobody before
  // them and take the first speaker that follows, 4. The old id 1 survives nowhere.
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[0]), (Ids{4, 4, 4, 4, 7, 7}));
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[1]), (Ids{9})) << "the mic side was not listed";
}

TEST(ApplySpeakerTurns, ASideWithoutAnyTurnStaysWithoutSpeakers) {
  transcript::SessionTranscript document = six_segments();
  apply_speaker_turns(document, std::vector<SideSpeakers>{system_turns({})});
  // Listing a side is enough to drop its old ids, even when there is nothing to put in their
  // place.
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[0]), Ids(6, std::nullopt));
}

TEST(ApplySpeakerTurns, CutsASegmentAtATurnChangeWithTheNextFreeSplitGroup) {
  transcript::SessionTranscript document = session_transcript({chunk_transcript(
      1, {track(TrackKind::System, {segment(0, 4000, "one two three four five six seven eight")}),
          track(TrackKind::Mic, {segment(0, 1000, "a b", 2)})})});
  // Group 5 is taken on the other track, so a number chosen by looking at the system track alone
  // could clash with it.
  document.chunks[0].tracks[1].segments[0].split_group = 5;
  // The change at 2000 ms falls in the middle of the segment of 4000 ms, which gives one piece for
  // each speaker. Both pieces share a group that marks them as parts of one segment.
  apply_speaker_turns(document, std::vector<SideSpeakers>{system_turns({{0, 2000, 0}, {2000, 4000, 1}})});
  const auto& pieces = document.chunks[0].tracks[0].segments;
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[0]), (Ids{0, 1}));
  EXPECT_EQ(pieces[0].split_group, pieces[1].split_group);
  ASSERT_TRUE(pieces[0].split_group);
  EXPECT_NE(*pieces[0].split_group, *document.chunks[0].tracks[1].segments[0].split_group)
      << "a new group never collides with another track's";
}

TEST(ApplySpeakerTurns, OneIdForAWholeSide) {
  transcript::SessionTranscript document = six_segments();
  SideSpeakers mic;
  mic.mic = true;
  // The explicit type picks the single-id alternative, which needs no turns or positions.
  mic.speakers = std::uint32_t{3};
  apply_speaker_turns(document, std::vector<SideSpeakers>{mic});
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[1]), (Ids{3}));
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[0]), Ids(6, 1u));
}

TEST(RemapSpeakerIds, MapsWhatTheMapHoldsAndClearsTheRest) {
  transcript::SessionTranscript document = six_segments();
  // The ids are now 1, 4, none, 1, 1, 1, which covers an id in the map, one outside it and a
  // segment without any.
  document.chunks[0].tracks[0].segments[1].speaker_id = 4;
  document.chunks[0].tracks[0].segments[2].speaker_id.reset();
  // Here the sides just say which track to work on. The empty turn list plays no part, and the mic
  // track stays as it is because it isn't listed.
  const std::vector<SideSpeakers> sides{system_turns({})};
  std::uint32_t mapped = 0;
  remap_speaker_ids(document.chunks, sides, {{1, 0}}, mapped);
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[0]), (Ids{0, std::nullopt, std::nullopt, 0, 0, 0}));
  // Counts the segments given a new id, four with id 1, and not those cleared. The next call
  // starts from this value and doesn't reset it.
  EXPECT_EQ(mapped, 4u);
  remap_speaker_ids(document.chunks, sides, {}, mapped);
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[0]), Ids(6, std::nullopt));
  EXPECT_EQ(mapped, 4u) << "an empty map counts nothing";
  EXPECT_EQ(transcript_speakers_of(document.chunks[0].tracks[1]), (Ids{9}));
}

struct CountCase {
  TrackChoice choice;
  bool single_local;
  bool with_system;
  std::uint32_t count;
};

class CountSegmentsToDiarize : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountSegmentsToDiarize, CountsTheSidesTheChoiceCovers) {
  transcript::SessionTranscript document = six_segments();  // 6 system, 1 mic
  // The system track comes first in six_segments, so this leaves the mic track alone in the chunk.
  if (!GetParam().with_system) document.chunks[0].tracks.erase(document.chunks[0].tracks.begin());
  EXPECT_EQ(count_segments_to_diarize(document.chunks, GetParam().choice, GetParam().single_local), GetParam().count);
}

// Automatic covers both sides, 6 + 1 = 7, unless there is a single local speaker. Then it takes
// the system side alone, or the mic's one segment if there is no system track. The explicit
// choices ignore that flag, and Others without a system track counts 0.
INSTANTIATE_TEST_SUITE_P(Table, CountSegmentsToDiarize,
                         ::testing::Values(CountCase{TrackChoice::Others, false, true, 6},
                                           CountCase{TrackChoice::Mic, true, true, 1},
                                           CountCase{TrackChoice::Both, true, true, 7},
                                           CountCase{TrackChoice::Automatic, false, true, 7},
                                           CountCase{TrackChoice::Automatic, true, true, 6},
                                           CountCase{TrackChoice::Automatic, true, false, 1},
                                           CountCase{TrackChoice::Others, true, false, 0}));

TEST(CheckTranscriptUnchanged, FailsForOtherBytesAndForADedupCopyThatAppeared) {
  const FixtureSession session(true);
  session.write_transcript(six_segments());
  const fs::path path = session.folder() / "transcript.json";
  // The text as read through the session's sealing, which is the form the check compares, not the
  // bytes on disk.
  const auto text = sealfile::read_session_file_text(path);
  ASSERT_TRUE(text);
  EXPECT_TRUE(check_transcript_unchanged(session.folder(), path, *text));
  const auto changed = check_transcript_unchanged(session.folder(), path, *text + " ");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), DiarizeError::transcript(std::string(TRANSCRIPT_CHANGED_TEXT)));
  // The original file and its text still match here, so it is the mere presence of the dedup copy
  // that makes the check fail.
  session.write_transcript(six_segments(), "transcript.dedup.json");
  EXPECT_EQ(check_transcript_unchanged(session.folder(), path, *text).error().kind(), DiarizeErrorKind::Transcript);
}

}  // namespace
}  // namespace tavik::diarization
