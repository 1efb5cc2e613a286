/*
 * Checks how sound that a transcript missed is found and added. A gap in session time is cut into
 * slices in each chunk's own time, the seconds with sound in a slice become decode windows with a
 * margin, and the decoded segments are merged into transcript.json. The first tests check the two
 * pure steps; the GapPatch tests run the whole path on real WAV files with a scripted engine, on
 * plain and sealed profiles. Across them runs one rule: a run that fails or finds nothing leaves
 * the stored transcript as it was.
 */
#include "tavik/finalize/gap_patch.h"

#include <gtest/gtest.h>

#include "file_helpers.h"
#include "scripted_engine.h"
#include "session_fixture.h"
#include "tavik/testing/captured_log.h"
#include "tavik/transcript/wav_io.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

using test::ScriptedEngine;
using test::segment;

ChunkSpan span(std::uint32_t index, std::uint32_t offset_ms) {
  ChunkSpan out;
  out.chunk_index = index;
  out.offset_ms = offset_ms;
  // The fixed "000" gives the four-digit folder name only for indexes 1 to 9.
  const std::string folder = "chunks/000" + std::to_string(index);
  out.mic_wav = folder + "/mic.wav";
  out.system_wav = folder + "/system.wav";
  return out;
}

// Loud one-second bursts at the given seconds, silence elsewhere.
std::vector<std::int16_t> bursts(std::uint32_t ms, const std::vector<std::uint32_t>& seconds) {
  // 16 samples per millisecond, that is 16 kHz. The value says nothing about the rate in a file:
  // the caller that writes a WAV chooses that.
  std::vector<std::int16_t> out(std::size_t{16} * ms, 0);
  for (const std::uint32_t s : seconds) {
    // The upper bound is clamped to the buffer, so a burst that starts near the end is cut short
    // and one beyond it writes nothing.
    for (std::size_t i = std::size_t{16000} * s; i < std::min(out.size(), std::size_t{16000} * (s + 1)); ++i) {
      // A sawtooth repeating every 40 samples, from -10000 to 9500: loud enough to count as sound,
      // and well within 16 bits.
      out[i] = static_cast<std::int16_t>((i % 40) * 500 - 10000);
    }
  }
  return out;
}

TEST(GapSlices, AGapIsCutAtChunkBoundariesAndClippedToTheFirstChunk) {
  // Chunk 1 starts at 1000 ms and chunk 2 at 61000 ms. The gap from 50000 to 75000 is therefore
  // 49000 to 60000 in chunk 1 (61000 - 1000) and 0 to 14000 in chunk 2. A gap that starts before
  // the first chunk is clipped to 0, not given a negative start.
  const std::vector<ChunkSpan> spans{span(1, 1000), span(2, 61000)};
  EXPECT_EQ(slice_gaps_by_chunk(std::vector<transcript::Gap>{{50000, 75000}}, spans),
            (std::vector<GapSlice>{{1, 49000, 60000}, {2, 0, 14000}}));
  EXPECT_EQ(slice_gaps_by_chunk(std::vector<transcript::Gap>{{0, 12000}}, spans),
            (std::vector<GapSlice>{{1, 0, 11000}}));
}

TEST(GapSlices, WindowsCoverTheActiveSecondsWithTwoSecondsOfMargin) {
  const GapSlice slice{1, 0, 10000};
  auto active = [](std::vector<std::size_t> seconds) {
    std::vector<bool> flags(12, false);
    for (const auto s : seconds) flags[s] = true;
    return flags;
  };
  // Seconds 3 and 4 cover 3000 to 5000 ms, and two seconds on each side give 1000 to 7000.
  EXPECT_EQ(decode_windows(active({3, 4}), slice), (std::vector<DecodeWindow>{{1000, 7000}}));
  // The windows 1000 to 6000 and 7000 to 12000 don't touch, so they stay apart, and the second is
  // clipped to the slice end. With seconds 3 and 7 the second window would start at 5000, inside
  // the first, so the next case gives a single one.
  EXPECT_EQ(decode_windows(active({3, 9}), slice), (std::vector<DecodeWindow>{{1000, 6000}, {7000, 10000}}));
  EXPECT_EQ(decode_windows(active({3, 7}), slice), (std::vector<DecodeWindow>{{1000, 10000}}));
  EXPECT_TRUE(decode_windows(active({}), slice).empty());
  // Second 11 lies past the slice end. Its margin would reach back to 9000, but sound outside the
  // slice opens no window.
  EXPECT_TRUE(decode_windows(active({11}), slice).empty());
  // Both limits of the slice apply: the margin before second 0 is cut at 500, not at the start of
  // the chunk.
  EXPECT_EQ(decode_windows(active({0}), GapSlice{1, 500, 4000}), (std::vector<DecodeWindow>{{500, 3000}}));
}

class GapPatch : public ::testing::TestWithParam<bool> {
 protected:
  // A 30 s chunk: microphone bursts at 12 s and 20 s, system bursts at 15 s;
  // the promoted transcript holds segments around them.
  std::filesystem::path session(const std::string& id) {
    const auto folder = m_profile.make_session(id, {{bursts(30000, {12, 20}), bursts(30000, {15})}});
    test::write_transcript(
        folder / "transcript.json",
        test::two_track_transcript(id, {{{segment(1000, 2000, "early words"), segment(25000, 26000, "late words")},
                                         {segment(4000, 5000, "far side")}}}));
    return folder;
  }
  test::TestProfile m_profile{GetParam()};
};

TEST_P(GapPatch, OnlyTheSoundInsideTheGapsIsDecodedAndMergedInTimeOrder) {
  const auto folder = session("s1");
  auto engine = std::make_shared<ScriptedEngine>(1);
  const std::vector<transcript::Gap> gaps{{10000, 24000}};
  const auto added = gap_patch_transcript(folder, engine, gaps, std::vector<ChunkSpan>{span(1, 0)});
  ASSERT_TRUE(added) << added.error().display();
  // System: 15 s ± 2 s; microphone: 12 s and 20 s, each ± 2 s, apart.
  EXPECT_EQ(*added, 3u);
  // Each window is 5 s long (1 s of sound and 2 s on either side), which is 80000 samples at 16
  // kHz. The engine sees these three pieces and not the silence between them.
  EXPECT_EQ(engine->lengths(), (std::vector<std::size_t>{80000, 80000, 80000}));
  const auto document = test::read_transcript(folder / "transcript.json");
  std::vector<std::pair<std::uint32_t, std::string>> mic;
  for (const auto& s : document.chunks[0].tracks[0].segments) mic.emplace_back(s.start_ms, s.text);
  // The scripted text names the number of samples it was given. The new segments start at 10000
  // and 18000, the starts of their windows in the chunk, so times from the engine were shifted by
  // the window start before the merge sorted them between the old segments.
  EXPECT_EQ(mic,
            (std::vector<std::pair<std::uint32_t, std::string>>{
                {1000, "early words"}, {10000, "80000 samples"}, {18000, "80000 samples"}, {25000, "late words"}}));
  const auto& system = document.chunks[0].tracks[1].segments;
  ASSERT_EQ(system.size(), 2u);
  EXPECT_EQ(system[1].start_ms, 13000u);
  EXPECT_EQ(system[1].end_ms, 18000u);
  EXPECT_EQ(test::is_sealed(folder / "transcript.json"), GetParam());
}

TEST_P(GapPatch, AGapOverSilenceDecodesNothingAndKeepsTheTranscript) {
  const auto folder = session("s2");
  const auto before = test::read_transcript(folder / "transcript.json");
  auto engine = std::make_shared<ScriptedEngine>(1);
  // This range holds old segments but its audio is silent: the bursts start at 12 s. What gets
  // decoded follows the sound in the files, not the transcript.
  const auto added =
      gap_patch_transcript(folder, engine, std::vector<transcript::Gap>{{0, 9000}}, std::vector<ChunkSpan>{span(1, 0)});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(engine->calls(), 0u);
  EXPECT_EQ(test::read_transcript(folder / "transcript.json"), before);
}

TEST_P(GapPatch, FailedWindowsAreSkippedUnlessEveryWindowFails) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto folder = session("s3");
  const std::vector<transcript::Gap> gaps{{10000, 24000}};
  const std::vector<ChunkSpan> spans{span(1, 0)};
  const auto partly = gap_patch_transcript(folder, std::make_shared<ScriptedEngine>(1, 2), gaps, spans);
  ASSERT_TRUE(partly);
  // The engine is scripted so that one of the three windows fails. The other two are still added,
  // and the lost one shows only in the log and in this count.
  EXPECT_EQ(*partly, 2u);
  bool skipped = false;
  for (const auto& record : log.records()) {
    skipped |= record.message == "gap-patch: slice skipped: gap-patch decode: scripted failure";
  }
  EXPECT_TRUE(skipped);

  const auto folder2 = session("s4");
  const auto before = test::raw_bytes(folder2 / "transcript.json");
  // With all windows failing the call returns the decode error instead of a count of 0, so the
  // caller can tell a broken engine from a gap with nothing in it.
  const auto failed = gap_patch_transcript(folder2, ScriptedEngine::always_failing(), gaps, spans);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "gap-patch decode: scripted failure");
  EXPECT_EQ(test::raw_bytes(folder2 / "transcript.json"), before);
}

// An exception out of the engine on a worker thread reaches the caller once
// every worker has ended, as it would from the caller's own thread; the
// transcript is left as it was.
TEST_P(GapPatch, AnEngineThatThrowsOnAWorkerThrowsInTheCaller) {
  const std::vector<transcript::Gap> gaps{{10000, 24000}};
  const std::vector<ChunkSpan> spans{span(1, 0)};
  // One worker and three are both tried, since an exception that escapes a std::thread ends the
  // process unless it is caught there and handed over to the caller.
  for (const std::size_t workers : {std::size_t{1}, std::size_t{3}}) {
    const auto folder = session("s9-" + std::to_string(workers));
    const auto before = test::raw_bytes(folder / "transcript.json");
    EXPECT_THROW((void)gap_patch_transcript(folder, ScriptedEngine::throwing(workers), gaps, spans), std::runtime_error)
        << workers << " worker(s)";
    EXPECT_EQ(test::raw_bytes(folder / "transcript.json"), before);
  }
}

TEST_P(GapPatch, BlankSegmentsAreNotAddedAndSeveralWorkersGiveTheSameResult) {
  const auto blank_folder = session("s5");
  const std::vector<transcript::Gap> gaps{{10000, 24000}};
  const std::vector<ChunkSpan> spans{span(1, 0)};
  // Whitespace alone counts as no text: the windows are decoded successfully, yet nothing is added
  // and the result is 0, not an error.
  const auto blank = gap_patch_transcript(blank_folder, std::make_shared<ScriptedEngine>(1, 0, "  \t"), gaps, spans);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, 0u);

  const auto one = session("s6");
  const auto three = session("s7");
  ASSERT_TRUE(gap_patch_transcript(one, std::make_shared<ScriptedEngine>(1), gaps, spans));
  auto parallel = std::make_shared<ScriptedEngine>(3);
  ASSERT_TRUE(gap_patch_transcript(three, parallel, gaps, spans));
  // Three windows and three calls: workers share the windows out, and none is decoded twice.
  // Comparing the chunks then shows that the order in which workers finish doesn't reach the
  // transcript.
  EXPECT_EQ(parallel->calls(), 3u);
  auto a = test::read_transcript(one / "transcript.json");
  auto b = test::read_transcript(three / "transcript.json");
  b.session_id = a.session_id;
  EXPECT_EQ(a.chunks, b.chunks);
}

TEST_P(GapPatch, ATrackPathLeavingTheSessionIsNeverReadAndOtherRatesAreRefused) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto folder = session("s8");
  // Loud audio all through, outside the session: a crafted manifest points there.
  ASSERT_TRUE(transcript::write_wav_file(m_profile.dir() / "x.wav", bursts(30000, {10, 11, 12, 13, 14}), 16000));
  // At 44.1 kHz the burst lands at 10.9 s, inside the gap.
  ASSERT_TRUE(transcript::write_wav_file(folder / "chunks/0001/mic.wav", bursts(70000, {30}), 44100));
  ChunkSpan crafted = span(1, 0);
  crafted.system_wav = "../../x.wav";
  auto engine = std::make_shared<ScriptedEngine>(1);
  const auto added =
      gap_patch_transcript(folder, engine, std::vector<transcript::Gap>{{10000, 24000}}, std::vector{crafted});
  // A track that can't be used is logged and skipped, which is not a failure of the call. With
  // both tracks refused it succeeds with 0 added, and the engine is never called.
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(engine->calls(), 0u);
  std::size_t refusals = 0;
  for (const auto& record : log.records()) {
    if (record.message.find("gap-patch read ../../x.wav failed: the path leads outside the session folder") !=
            std::string::npos ||
        record.message.find("is 44100 Hz") != std::string::npos) {
      ++refusals;
    }
  }
  EXPECT_GE(refusals, 2u);
}

TEST_P(GapPatch, AWriteCutShortLeavesThePromotedTranscript) {
  const auto folder = session("s9");
  const auto before = test::raw_bytes(folder / "transcript.json");
  const test::CutWritesTo cut(folder / "transcript.json");
  const auto added = gap_patch_transcript(folder, std::make_shared<ScriptedEngine>(1),
                                          std::vector<transcript::Gap>{{10000, 24000}}, std::vector{span(1, 0)});
  ASSERT_FALSE(added);
  // Confirms that the cut really hit the write. Without this check the test would also pass if the
  // call had failed earlier, before it touched the file.
  EXPECT_TRUE(cut.triggered());
  EXPECT_EQ(test::raw_bytes(folder / "transcript.json"), before);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, GapPatch, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize
