// Whether a session's transcript still awaits diarization: judged on the
// dedup copy when there is one, true only for a readable transcript with
// segments none of which has a speaker.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "session_fixture.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/testing/temp_dir.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;

// Segments last 900 ms and start every 1000 ms, all on the microphone; the system track stays
// empty. speaker_at is the position of the one segment that gets a speaker, not a speaker id.
transcript::SessionTranscript with_segments(std::size_t count, std::optional<std::size_t> speaker_at = std::nullopt) {
  std::vector<transcript::Segment> mic;
  for (std::size_t i = 0; i < count; ++i) {
    mic.push_back(test::segment(static_cast<std::uint32_t>(i * 1000), static_cast<std::uint32_t>(i * 1000 + 900), "w"));
    // An empty optional equals no index, so by default no segment gets a speaker.
    if (speaker_at == i) mic.back().speaker_id = 2;
  }
  return test::two_track_transcript("s", {{mic, {}}});
}

TEST(TranscriptLacksSpeakers, NeedsSegmentsAndNoSpeaker) {
  const tavik::testing::TempDir folder;
  EXPECT_FALSE(transcript_lacks_speakers(folder.path())) << "no transcript";
  // The document still has a chunk with two tracks, but no segments in them.
  test::write_transcript(folder / "transcript.json", with_segments(0));
  EXPECT_FALSE(transcript_lacks_speakers(folder.path())) << "no segment";
  test::write_transcript(folder / "transcript.json", with_segments(1));
  EXPECT_TRUE(transcript_lacks_speakers(folder.path()));
  // The speaker sits in the middle, so looking only at the first or last segments would miss it.
  test::write_transcript(folder / "transcript.json", with_segments(300, 150));
  EXPECT_FALSE(transcript_lacks_speakers(folder.path())) << "one speaker among hundreds";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // check.
  std::ofstream(folder / "transcript.json") << "{";
  EXPECT_FALSE(transcript_lacks_speakers(folder.path())) << "unparsable";
}

TEST(TranscriptLacksSpeakers, JudgesTheDedupCopyFirst) {
  const tavik::testing::TempDir folder;
  test::write_transcript(folder / "transcript.json", with_segments(3, 1));
  test::write_transcript(folder / "transcript.dedup.json", with_segments(3));
  // The speaker in transcript.json does not count while a dedup copy exists.
  EXPECT_TRUE(transcript_lacks_speakers(folder.path()));
  test::write_transcript(folder / "transcript.json", with_segments(3));
  test::write_transcript(folder / "transcript.dedup.json", with_segments(3, 0));
  EXPECT_FALSE(transcript_lacks_speakers(folder.path()));
  fs::remove(folder / "transcript.dedup.json");
  fs::create_directory(folder / "transcript.dedup.json");
  // The answer comes from transcript.json again, which now has three segments without a speaker.
  EXPECT_TRUE(transcript_lacks_speakers(folder.path())) << "a folder is no transcript";
}

TEST(TranscriptLacksSpeakers, ReadsASealedTranscript) {
  const test::TestProfile profile(true);
  const fs::path folder = profile.make_session("tavik-sealed", {});
  test::write_transcript(folder / "transcript.json", with_segments(2));
  std::string head(4, '\0');
  std::ifstream(folder / "transcript.json", std::ios::binary).read(head.data(), 4);
  // Without this check the test could pass on a plain file and prove nothing about sealed ones.
  ASSERT_EQ(head, "TSS1") << "stored sealed";
  EXPECT_TRUE(transcript_lacks_speakers(folder));
}

}  // namespace
}  // namespace tavik::finalize
