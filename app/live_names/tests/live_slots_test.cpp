// The live speaker slots of a session: slots from an overlay, the session
// read (ids, transcript, overlays, manifest, lines), the answer's JSON and
// the removal of the overlays.

#include "tavik/live_names/live_slots.h"

#include <gtest/gtest.h>

#include <limits>

#include "live_names_test_support.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_names {
namespace {

using test::overlay_with;
using test::segment;
using test::turn;

// The centroid only fills the field: slots are matched to voices by id here, and no expected value
// depends on it.
LiveVoice named_voice(std::string id, std::string name, bool is_me = false) {
  return LiveVoice{.voice_id = std::move(id), .display_name = std::move(name), .centroid = {1.0f}, .is_me = is_me};
}

// Turn speakers 3, 0, 3, 1 give slots 0, 1 and 3, and slot 3 collects both of its turns. The name
// entry for speaker 5 has no turn, so it makes no slot.
TEST(SlotsFromOverlay, AreTheDistinctTurnSpeakersAscendingEachWithItsTurnsInFileOrder) {
  Overlay overlay = overlay_with({turn(3, 0, 1), turn(0, 1, 2), turn(3, 2, 3), turn(1, 3, 4)},
                                 {{5, 1, std::nullopt}, {3, 2, std::nullopt}});
  // Speaker 6 occurs only in first_turns, which must not add a fourth slot.
  overlay.first_turns = {turn(6, 0, 1)};
  const auto slots = slots_from_overlay(overlay, {});
  ASSERT_EQ(slots.size(), 3u);
  // Slots 0 and 1 have no name entry and fall back to ordinal 0, while slot 3 takes ordinal 2 from
  // its entry.
  EXPECT_EQ(slots[0], (LiveSlot{0, {{1, 2}}, OrdinalName{0}}));
  EXPECT_EQ(slots[1], (LiveSlot{1, {{3, 4}}, OrdinalName{0}}));
  EXPECT_EQ(slots[2], (LiveSlot{3, {{0, 1}, {2, 3}}, OrdinalName{2}}));
  // An entry that would resolve to a listed voice still needs a turn: names alone yield no slot.
  EXPECT_TRUE(slots_from_overlay(overlay_with({}, {{0, 1, "v"}}), {named_voice("v", "Ana")}).empty());
}

// Each case gives the overlay a single turn of speaker 0, so only the name entries and the voice
// list decide the outcome.
struct NameCase {
  const char* name;
  std::vector<OverlayName> names;
  std::vector<LiveVoice> voices;
  LiveSlotName expected;
};

class SlotNameCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(SlotNameCases, FollowTheSlotsFirstNameEntryAndTheVoiceList) {
  const auto slots = slots_from_overlay(overlay_with({turn(0, 0, 1)}, GetParam().names), GetParam().voices);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].name, GetParam().expected);
}

// Ordinal 0 stands for a slot without an entry: in no_entry the only entry belongs to speaker 1.
// An entry whose voice id is not in the list keeps its own ordinal, as with the empty list of
// vault_locked. In first_entry_wins the second entry would resolve to Ana, but the first, without
// a voice id, settles the name as ordinal 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotNameCases,
    ::testing::Values(
        NameCase{"no_entry", {{1, 1, "v"}}, {named_voice("v", "Ana")}, OrdinalName{0}},
        NameCase{"entry_without_voice", {{0, 2, std::nullopt}}, {named_voice("v", "Ana")}, OrdinalName{2}},
        NameCase{
            "named_voice", {{0, 2, "v"}}, {named_voice("w", "Bo"), named_voice("v", "Ana")}, VoiceName{"v", "Ana"}},
        NameCase{"users_own_voice", {{0, 1, "v"}}, {named_voice("v", "Ana Lima", true)}, VoiceName{"v", "Me"}},
        NameCase{"vault_locked", {{0, 3, "v"}}, {}, OrdinalName{3}},
        NameCase{"voice_deleted_since", {{0, 3, "gone"}}, {named_voice("v", "Ana")}, OrdinalName{3}},
        NameCase{"id_compared_byte_for_byte", {{0, 3, "V"}}, {named_voice("v", "Ana")}, OrdinalName{3}},
        NameCase{"first_entry_wins", {{0, 4, std::nullopt}, {0, 1, "v"}}, {named_voice("v", "Ana")}, OrdinalName{4}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

class ReadLiveSpeakerSlots : public ::testing::Test {
 protected:
  // A session with one slot on each track.
  void make_session(std::string_view id) {
    m_profile.make_session(id);
    // The system slot carries the voice id that read() supplies, and the mic slot has no name
    // entry, so one session covers both a voice name and an ordinal.
    m_profile.write_overlay(id, LiveTrack::System, overlay_with({turn(1, 0.5, 1.5)}, {{1, 1, "v"}}));
    m_profile.write_overlay(id, LiveTrack::Mic, overlay_with({turn(0, 2, 3)}));
  }

  // The voice list is passed as a callback and its calls are counted, so a test can tell whether
  // the voices were asked for at all. The count adds up over the reads of one test.
  std::optional<LiveNames> read(std::string_view id) {
    return read_live_speaker_slots(m_profile.path(), id, [this] {
      ++m_voice_calls;
      return std::vector<LiveVoice>{named_voice("v", "Ana")};
    });
  }

  transcript::SessionTranscript transcript_of(std::vector<transcript::ChunkTranscript> chunks) {
    transcript::SessionTranscript document;
    document.session_id = "s";
    document.chunks = std::move(chunks);
    return document;
  }

  // Builds a chunk with a single track; a test that needs a second track appends it to the result.
  transcript::ChunkTranscript chunk(std::uint32_t index, transcript::TrackKind kind,
                                    std::vector<transcript::Segment> segments) {
    transcript::ChunkTranscript c;
    c.chunk_index = index;
    transcript::TrackTranscript track;
    track.track = kind;
    track.segments = std::move(segments);
    c.tracks.push_back(std::move(track));
    return c;
  }

  test::LiveNamesProfile m_profile;
  // Starts at zero in each test, because gtest builds a new fixture object for every one.
  int m_voice_calls = 0;
};

TEST_F(ReadLiveSpeakerSlots, ARunningSessionWithoutTranscriptGivesBothTracksAndNoLines) {
  make_session("tavik-1");
  const auto names = read("tavik-1");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->system, (std::vector<LiveSlot>{{1, {{0.5, 1.5}}, VoiceName{"v", "Ana"}}}));
  EXPECT_EQ(names->mic, (std::vector<LiveSlot>{{0, {{2, 3}}, OrdinalName{0}}}));
  EXPECT_TRUE(names->single_local_speaker);  // no manifest
  EXPECT_TRUE(names->lines.empty());
  EXPECT_EQ(m_voice_calls, 1);
}

// The folder .hidden exists and holds overlays, so its null comes from the id being refused and
// not from files that are absent.
TEST_F(ReadLiveSpeakerSlots, InvalidIdsGiveNullWithoutLookingAtTheFolder) {
  make_session(".hidden");
  make_session("b");
  for (const std::string& id :
       std::vector<std::string>{"", ".hidden", "a/b", "../sessions/b", "a b", std::string(256, 'a')}) {
    EXPECT_EQ(read(id), std::nullopt) << id;
  }
  // Must be checked before the last read, since a valid id with overlays does call for the voices.
  EXPECT_EQ(m_voice_calls, 0);
  // The same session is found under its plain id, which shows the fixture itself is readable.
  EXPECT_TRUE(read("b").has_value());
}

TEST_F(ReadLiveSpeakerSlots, NothingToShowIsNullAndAsksForNoVoicesWithoutAnOverlay) {
  m_profile.make_session("none");
  EXPECT_EQ(read("none"), std::nullopt);
  EXPECT_EQ(read("missing-folder"), std::nullopt);
  EXPECT_EQ(m_voice_calls, 0);

  m_profile.make_session("empty");
  // The name entry has no turn behind it, so neither track has a slot, and the result is null
  // rather than an object with two empty lists.
  m_profile.write_overlay("empty", LiveTrack::System, overlay_with({}, {{0, 1, "v"}}));
  m_profile.write_overlay("empty", LiveTrack::Mic, overlay_with({}));
  EXPECT_EQ(read("empty"), std::nullopt);

  m_profile.make_session("one");
  // A slot on one track is enough for an answer; the other track then comes back empty.
  m_profile.write_overlay("one", LiveTrack::Mic, overlay_with({turn(2, 0, 1)}));
  const auto names = read("one");
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->system.empty());
  EXPECT_EQ(names->mic.size(), 1u);
}

// The outer optional says whether the file is written, the inner one whether its segment has a
// speaker.
struct TranscriptCase {
  const char* name;
  std::optional<std::optional<std::uint32_t>> plain;  // transcript.json: none, or its one segment's speaker
  std::optional<std::optional<std::uint32_t>> dedup;  // transcript.dedup.json likewise
  bool shown;
};

// Joins the session fixture with a parameter, so each case runs against a fresh profile with slots
// on both tracks.
class TranscriptDecides : public ReadLiveSpeakerSlots, public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(TranscriptDecides, WhetherTheLiveSlotsAreShown) {
  make_session("s");
  // The test on speaker looks at the outer optional only; dereferencing it passes on the inner
  // one, which may itself be empty.
  const auto write = [&](const std::optional<std::optional<std::uint32_t>>& speaker, std::string_view name) {
    if (speaker) {
      m_profile.write_transcript(
          "s", transcript_of({chunk(1, transcript::TrackKind::Mic, {segment(0, 1, "hi", *speaker)})}), name);
    }
  };
  write(GetParam().plain, "transcript.json");
  write(GetParam().dedup, "transcript.dedup.json");
  EXPECT_EQ(read("s").has_value(), GetParam().shown);
}

// An empty std::optional<std::uint32_t>() fills the outer optional and so writes a file without a
// speaker, while std::nullopt writes no file. In dedup_preferred_without the plain transcript has
// speaker 1 but the dedup one has none, and the slots are shown: when both exist, dedup decides
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptDecides,
    ::testing::Values(TranscriptCase{"lacking_speakers", std::optional<std::uint32_t>(), std::nullopt, true},
                      TranscriptCase{"a_segment_with_a_speaker", std::optional<std::uint32_t>(0), std::nullopt, false},
                      TranscriptCase{"dedup_preferred_with_speaker", std::optional<std::uint32_t>(),
                                     std::optional<std::uint32_t>(1), false},
                      TranscriptCase{"dedup_preferred_without", std::optional<std::uint32_t>(1),
                                     std::optional<std::uint32_t>(), true}),
    [](const ::testing::TestParamInfo<TranscriptCase>& info) { return std::string(info.param.name); });

// Both sessions have usable overlays, so each null is owed to the transcript alone.
TEST_F(ReadLiveSpeakerSlots, ATranscriptThatCannotBeReadOrHasNoSegmentCountsAsHavingSpeakers) {
  make_session("broken");
  m_profile.write(m_profile.folder("broken") / "transcript.json", "{not json");
  EXPECT_EQ(read("broken"), std::nullopt);
  make_session("silent");
  // The chunk and its track are present, but the segment list is empty.
  m_profile.write_transcript("silent", transcript_of({chunk(1, transcript::TrackKind::Mic, {})}));
  EXPECT_EQ(read("silent"), std::nullopt);
}

// Chunk 1 lasts 60 s, so chunk 2 starts at 60000 ms and its segment at 500 becomes 60500. Chunk 7
// is not in the manifest and gets no offset, so its line stays at 200 and sorts first. No segment
// has a speaker, or the transcript would hide the answer.
TEST_F(ReadLiveSpeakerSlots, LinesAreTheTrimmedSegmentsOnTheSessionTimelineSortedStablyByStart) {
  make_session("s");
  m_profile.write_manifest("s", {60, 30}, false);
  // Trimming goes beyond ASCII: the bytes after hello are an ideographic space, and the second
  // segment holds just blanks and a no-break space, so it yields no line. The MicAec track is
  // reported as Mic.
  auto first = chunk(1, transcript::TrackKind::MicAec,
                     {segment(1000, 2000, "  hello\xE3\x80\x80"), segment(3000, 3500, " \xC2\xA0 ")});
  // Starts at 1000 like hello. The mic track comes first in the chunk, so a stable sort must leave
  // hello ahead.
  first.tracks.push_back(
      {transcript::TrackKind::System, "chunks/0001/system.wav", {segment(1000, 1500, "same start")}});
  // Chunk 2 is stored before chunk 1, so the expected order can't come from the document's own
  // order.
  m_profile.write_transcript(
      "s", transcript_of({chunk(2, transcript::TrackKind::Mic, {segment(500, 900, "second chunk")}), first,
                          chunk(7, transcript::TrackKind::System, {segment(200, 400, "unplaced")})}));
  const auto names = read("s");
  ASSERT_TRUE(names.has_value());
  EXPECT_FALSE(names->single_local_speaker);
  EXPECT_EQ(names->lines, (std::vector<LiveLine>{{LiveTrack::System, 200, 400, "unplaced"},
                                                 {LiveTrack::Mic, 1000, 2000, "hello"},
                                                 {LiveTrack::System, 1000, 1500, "same start"},
                                                 {LiveTrack::Mic, 60500, 60900, "second chunk"}}));
}

// The whole text is compared, so a reordered key fails even though the JSON would mean the same.
TEST(LiveNamesJson, KeepsTheKeyOrderOfEveryObject) {
  EXPECT_EQ(live_names_json(std::nullopt), "null");
  const LiveNames names{.system = {{4, {{0.5, 1.25}}, VoiceName{"v-1", "Me"}}},
                        .mic = {{0, {}, OrdinalName{2}}},
                        .single_local_speaker = false,
                        .lines = {{LiveTrack::System, 500, 1250, "hi"}}};
  EXPECT_EQ(
      live_names_json(names),
      R"({"system":[{"slot":4,"turns":[{"start_s":0.5,"end_s":1.25}],"name":{"voice_id":"v-1","display_name":"Me"}}],)"
      R"("mic":[{"slot":0,"turns":[],"name":{"ordinal":2}}],"single_local_speaker":false,)"
      R"("lines":[{"track":"system","start_ms":500,"end_ms":1250,"text":"hi"}]})");
}

TEST(LiveSpeakerSlots, WriteEachShapeUnderTheCallersKey) {
  // The serializers write a key with its array, so the caller must have an object open around
  // them.
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  // JSON has no NaN, so that end becomes null, and the quote in the name has to be escaped.
  serialize_live_speaker_slots(
      writer, "system",
      {{1, {}, OrdinalName{1}},
       {5, {{0.0, 2.0}, {3.5, std::numeric_limits<double>::quiet_NaN()}}, VoiceName{"v", "A\"B"}}});
  serialize_live_speaker_slots(writer, "mic", {});
  // Infinity is written as null too, which leaves a span with a start and no end.
  serialize_turn_spans(writer, "open", {{1.25, std::numeric_limits<double>::infinity()}});
  writer.end_object();
  EXPECT_EQ(writer.take_text(),
            R"({"system":[{"slot":1,"turns":[],"name":{"ordinal":1}},)"
            R"({"slot":5,"turns":[{"start_s":0.0,"end_s":2.0},{"start_s":3.5,"end_s":null}],)"
            R"("name":{"voice_id":"v","display_name":"A\"B"}}],"mic":[],"open":[{"start_s":1.25,"end_s":null}]})");
}

TEST(RemoveLiveNamesOverlays, RemovesBothFilesAndWarnsOnlyAboutRealFailures) {
  tavik::testing::TempDir dir;
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  // Neither overlay exists yet, and a file that is already absent must not produce a warning.
  finalize::remove_live_names_overlays(dir.path());
  EXPECT_TRUE(log.records().empty());

  // A directory with a file in it can't be removed like a plain file, which forces a real failure
  // at the system overlay's path.
  std::filesystem::create_directory(dir.path() / "live_speakers.system.json");
  std::ofstream(dir.path() / "live_speakers.system.json" / "x") << "x";
  std::ofstream(dir.path() / "live_speakers.mic.json") << "{}";
  std::ofstream(dir.path() / "manifest.json") << "{}";
  finalize::remove_live_names_overlays(dir.path());
  // The failure on the system overlay must not keep the mic overlay from being removed.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "live_speakers.mic.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "manifest.json"));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "live_names");
  // Only the start of the message is compared, because the text after the path is the error's own
  // description.
  EXPECT_TRUE(records[0].message.starts_with("live speakers: remove " +
                                             (dir.path() / "live_speakers.system.json").string() + ": "))
      << records[0].message;
}

}  // namespace
}  // namespace tavik::live_names
