// transcript.md: headings, paragraphs per speaker, names and times.

#include "tavik/transcript/transcript_markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tavik::transcript {
namespace {

// Without a speaker id the renderer has just the track to name the voice by, which gives "Me" or
// "Them".
Segment spoken(std::uint32_t start, std::uint32_t end, std::string text, std::optional<std::uint32_t> speaker = {}) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  s.speaker_id = speaker;
  return s;
}

// The id, provider and model appear in the header of every rendering, so the full expected texts
// in this file depend on these values.
SessionTranscript document(std::vector<ChunkTranscript> chunks) {
  SessionTranscript t;
  t.session_id = "s-1";
  t.provider = "whisper";
  t.model = "base.en";
  t.chunks = std::move(chunks);
  return t;
}

// Times are local to the chunk. They become meeting times through the offsets passed to the
// renderer.
ChunkTranscript chunk(std::uint32_t index, std::vector<Segment> mic, std::vector<Segment> system = {}) {
  return ChunkTranscript{index,
                         {TrackTranscript{TrackKind::MicAec, "mic_aec.wav", std::move(mic)},
                          TrackTranscript{TrackKind::System, "system.wav", std::move(system)}}};
}

TEST(RenderTranscriptMarkdown, ATwoSpeakerMeetingReadsAsTheGoldenText) {
  // The input holds what the renderer has to clean up: opening fillers ("Um, so," and "Right,"),
  // an "uh" inside a sentence, a lone "Yeah." that vanishes, and a line of Ana's said twice that
  // appears once. The first letter left after a removed filler is capitalised.
  const SessionTranscript t = document({
      chunk(0,
            {spoken(1000, 2500, "Um, so, we should start."), spoken(2600, 4000, "The budget is the first item."),
             spoken(9000, 9800, "Yeah."), spoken(20000, 21000, "Right, I agree with Ana.")},
            {spoken(4200, 6000, "Thanks. The budget uh is approved.", 4),
             spoken(6100, 7500, "Thanks. The budget is approved.", 4), spoken(12000, 14000, "Any other business?", 4)}),
      chunk(1, {spoken(500, 2000, "Let us close the meeting.")}, {spoken(3000, 4000, "Bye, everyone!", 4)}),
  });
  // A change of speaker starts a new line, while a new paragraph by the same speaker is set off by
  // a blank line, as between Ana's lines at 4 and 12 seconds.
  const std::string golden =
      "# Transcript: s-1\n"
      "_Provider: whisper (base.en)_\n"
      "\n"
      "## Chunk 0\n"
      "\n"
      "[00:00:01] **Me**: We should start. The budget is the first item.\n"
      "[00:00:04] **Ana**: Thanks. The budget is approved.\n"
      "\n"
      "[00:00:12] **Ana**: Any other business?\n"
      "[00:00:20] **Me**: I agree with Ana.\n"
      "\n"
      "## Chunk 1\n"
      "\n"
      "[00:05:00] **Me**: Let us close the meeting.\n"
      "[00:05:03] **Ana**: Bye, everyone!\n"
      "\n";
  // Offsets map a chunk index to its start in the meeting: 300000 + 500 ms in chunk 1 prints as
  // 00:05:00. Labels map a speaker id to a name.
  EXPECT_EQ(render_transcript_markdown(t, {{0, 0}, {1, 300000}}, {{4, "Ana"}}), golden);
}

TEST(RenderTranscriptMarkdown, ADocumentWithoutChunksIsTheHeaderAlone) {
  EXPECT_EQ(render_transcript_markdown(document({}), {}, {}), "# Transcript: s-1\n_Provider: whisper (base.en)_\n\n");
}

TEST(RenderTranscriptMarkdown, ChunksWithoutSpeechStillGetTheirHeadings) {
  // Both segments consist of filler alone, so cleaning leaves no text and the chunks have headings
  // with empty bodies.
  const SessionTranscript t = document({chunk(3, {spoken(0, 500, "Um.")}), chunk(4, {}, {spoken(0, 100, "uh")})});
  EXPECT_EQ(render_transcript_markdown(t, {{3, 0}, {4, 300000}}, {}),
            "# Transcript: s-1\n_Provider: whisper (base.en)_\n\n## Chunk 3\n\n\n## Chunk 4\n\n\n");
}

TEST(RenderTranscriptMarkdown, MeAndThemFollowOnTheNextLine) {
  const SessionTranscript t = document({chunk(0, {spoken(1000, 2000, "Hello there.")}, {spoken(3000, 4000, "Hi!")})});
  EXPECT_EQ(render_transcript_markdown(t, {{0, 0}}, {}),
            "# Transcript: s-1\n_Provider: whisper (base.en)_\n\n## Chunk 0\n\n"
            "[00:00:01] **Me**: Hello there.\n[00:00:03] **Them**: Hi!\n\n");
}

TEST(RenderTranscriptMarkdown, ASentenceEndFollowedByMoreThanTwoSecondsOpensAParagraph) {
  // The limit is inclusive: a pause of 2000 ms keeps both sentences in one paragraph and 2001 ms
  // separates them. In the second case the new paragraph starts at 3001 ms, hence 00:00:03.
  for (const auto& [gap, lines] : {std::pair{2000u, 1u}, std::pair{2001u, 2u}}) {
    const SessionTranscript t =
        document({chunk(0, {spoken(0, 1000, "First.", 1), spoken(1000 + gap, 4000 + gap, "Second.", 1)})});
    const std::string md = render_transcript_markdown(t, {{0, 0}}, {});
    // Every paragraph opens with its time in square brackets, and neither the header nor these
    // texts contain a bracket, so counting '[' counts paragraphs.
    EXPECT_EQ(std::count(md.begin(), md.end(), '['), static_cast<long>(lines)) << md;
    if (lines == 2) {
      EXPECT_NE(md.find("First.\n\n[00:00:03] **Me**: Second."), std::string::npos) << md;
    }
  }
}

// The paragraph lines of a rendering, without headings and blank lines.
std::vector<std::string> paragraph_lines(const std::string& md) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < md.size()) {
    const std::size_t end = md.find('\n', from);
    const std::string line = md.substr(from, end - from);
    if (line.starts_with("[")) lines.push_back(line);
    // This must come before the step forward: npos + 1 wraps to 0, and the loop would start again
    // from the top without end. The substr above is fine with npos, as it then takes the rest of
    // the text.
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// Carries its own track, so a case can list both sides in the order they were heard.
struct Spoken {
  TrackKind track;
  std::uint32_t start_ms;
  std::uint32_t end_ms;
  const char* text;
  std::optional<std::uint32_t> speaker;
};

// The expected lines leave out headings and blank lines, so a case fixes where paragraphs split
// and who speaks, not the spacing.
struct GroupingCase {
  const char* name;
  std::vector<Spoken> spoken;
  std::vector<std::string> lines;
};

// Where paragraphs begin and end: a paragraph is one turn of one speaker,
// at the time its first words were said.
TEST(RenderTranscriptMarkdown, GroupsPiecesIntoTurnsAtTheirTimes) {
  constexpr TrackKind MIC = TrackKind::MicAec;
  constexpr TrackKind SYS = TrackKind::System;
  // An open piece is one without a sentence end. It continues over a pause of up to 2000 ms (1000
  // to 3000 joins, 1000 to 3001 does not), but any speech from the other side closes it, even when
  // the same speaker resumes 600 ms later. A piece without a speaker takes over the open
  // paragraph's speaker after 200 ms, but after 8000 ms it falls back to its side's name. Text
  // that opens a paragraph gets a capital.
  const std::vector<GroupingCase> cases = {
      {"the other side speaks between two open pieces",
       {{MIC, 0, 2000, "I think we should", {}}, {SYS, 5000, 6000, "The room is booked", {}},
        {MIC, 30000, 31000, "move the date", {}}, {MIC, 90000, 91000, "and tell the team", {}}},
       {"[00:00:00] **Me**: I think we should", "[00:00:05] **Them**: The room is booked",
        "[00:00:30] **Me**: Move the date", "[00:01:30] **Me**: And tell the team"}},
      {"the other side speaks within the gap",
       {{MIC, 0, 1000, "The plan", {}}, {SYS, 1000, 1500, "We agree.", {}}, {MIC, 1600, 2500, "is good.", {}}},
       {"[00:00:00] **Me**: The plan", "[00:00:01] **Them**: We agree.", "[00:00:01] **Me**: Is good."}},
      {"an open piece takes the next after a pause of exactly the gap",
       {{MIC, 0, 1000, "Ana and", {}}, {MIC, 3000, 4000, "Bo agree", {}}},
       {"[00:00:00] **Me**: Ana and Bo agree"}},
      {"an open piece ends at a pause longer than the gap",
       {{MIC, 0, 1000, "Ana and", {}}, {MIC, 3001, 4000, "Bo agree", {}}},
       {"[00:00:00] **Me**: Ana and", "[00:00:03] **Me**: Bo agree"}},
      {"a sentence takes the same speaker's next within the gap",
       {{SYS, 0, 1000, "First.", 4}, {SYS, 1500, 2500, "Second.", 4}}, {"[00:00:00] **Person A**: First. Second."}},
      {"a piece without a speaker joins a speaker's open paragraph within the gap",
       {{SYS, 0, 1000, "We could ask", 4}, {SYS, 1200, 2000, "Ana first", {}}},
       {"[00:00:00] **Person A**: We could ask Ana first"}},
      {"another speaker of the same track opens a paragraph",
       {{SYS, 0, 1000, "We could", 4}, {SYS, 1200, 2000, "not today", 5}},
       {"[00:00:00] **Person A**: We could", "[00:00:01] **Person B**: Not today"}},
      {"a piece without a speaker after a long pause keeps no speaker",
       {{SYS, 0, 1000, "We could", 4}, {SYS, 9000, 9500, "later then", {}}},
       {"[00:00:00] **Person A**: We could", "[00:00:09] **Them**: Later then"}},
  };
  for (const GroupingCase& c : cases) {
    // Splitting the case into two tracks discards the order in which the sides spoke, so the
    // renderer has to recover it from the times.
    std::vector<Segment> mic;
    std::vector<Segment> system;
    for (const Spoken& s : c.spoken) {
      (s.track == SYS ? system : mic).push_back(spoken(s.start_ms, s.end_ms, s.text, s.speaker));
    }
    const std::string md = render_transcript_markdown(document({chunk(0, mic, system)}), {{0, 0}}, {});
    EXPECT_EQ(paragraph_lines(md), c.lines) << c.name << "\n" << md;
  }
}

// A long meeting with silence between its moments: every moment keeps its
// own time and lies under the heading of its own chunk.
TEST(RenderTranscriptMarkdown, AMeetingWithLongSilencesKeepsEachMomentUnderItsChunk) {
  // Chunk 1 has no speech and keeps its heading. In chunk 3 the local time 270200 plus the offset
  // 900000 gives 1170200 ms, printed as 00:19:30.
  const SessionTranscript t = document({
      chunk(0, {spoken(5200, 9000, "I think we should")}, {spoken(15100, 19000, "look at the numbers")}),
      chunk(1, {}),
      chunk(2, {spoken(100, 4000, "the numbers are in")}, {spoken(10200, 14000, "then we ship on friday")}),
      chunk(3, {spoken(270200, 274000, "to close the meeting")}, {spoken(280200, 284000, "thanks everyone")}),
  });
  EXPECT_EQ(render_transcript_markdown(t, {{0, 0}, {1, 300000}, {2, 600000}, {3, 900000}}, {}),
            "# Transcript: s-1\n_Provider: whisper (base.en)_\n\n"
            "## Chunk 0\n\n"
            "[00:00:05] **Me**: I think we should\n"
            "[00:00:15] **Them**: Look at the numbers\n\n"
            "## Chunk 1\n\n\n"
            "## Chunk 2\n\n"
            "[00:10:00] **Me**: The numbers are in\n"
            "[00:10:10] **Them**: Then we ship on friday\n\n"
            "## Chunk 3\n\n"
            "[00:19:30] **Me**: To close the meeting\n"
            "[00:19:40] **Them**: Thanks everyone\n\n");
}

TEST(RenderTranscriptMarkdown, AParagraphOfThreeSentencesTakesNoMore) {
  // The first segment already fills the paragraph with three sentences, so "Four." opens a new one
  // although it follows after 100 ms. The second "Four." repeats the one before it and is dropped.
  const SessionTranscript t = document(
      {chunk(0, {spoken(0, 1000, "One. Two. Three."), spoken(1100, 2000, "Four."), spoken(2100, 3000, "Four.")})});
  EXPECT_EQ(render_transcript_markdown(t, {{0, 0}}, {}),
            "# Transcript: s-1\n_Provider: whisper (base.en)_\n\n## Chunk 0\n\n"
            "[00:00:00] **Me**: One. Two. Three.\n\n[00:00:01] **Me**: Four.\n\n");
}

TEST(RenderTranscriptMarkdown, JoinsScriptsWithoutSpacesWithoutASpace) {
  const SessionTranscript t =
      document({chunk(0, {}, {spoken(0, 1000, "我们开始吧", 1), spoken(1000, 2000, "预算已批准。", 1)})});
  const std::string md = render_transcript_markdown(t, {{0, 0}}, {});
  // Including the line break in the search shows that the paragraph ends here, with both pieces
  // joined directly.
  EXPECT_NE(md.find("**Person A**: 我们开始吧预算已批准。\n"), std::string::npos) << md;
}

TEST(RenderTranscriptMarkdown, NamesSpeakersByLabelLetterOrSide) {
  // The speakers in order are 2, 4 and 7, so 7 is the third and gets C. The letters A and B are
  // used up even though those two are shown as "Me" and "Ana".
  const SessionTranscript single_mic = document(
      {chunk(0, {spoken(0, 500, "Mine.", 2)}, {spoken(1000, 1500, "Named.", 4), spoken(5000, 5500, "Other.", 7)})});
  const std::string md = render_transcript_markdown(single_mic, {{0, 0}}, {{4, "Ana"}});
  EXPECT_NE(md.find("**Me**: Mine."), std::string::npos) << md;
  EXPECT_NE(md.find("**Ana**: Named."), std::string::npos) << md;
  // The letter is the speaker's place among all speakers (the microphone's and Ana included).
  EXPECT_NE(md.find("**Person C**: Other."), std::string::npos) << md;

  // With two voices on the microphone neither can be "Me". Letters follow first appearance and not
  // the id: speaker 3 talks first and becomes A, speaker 1 becomes B.
  const SessionTranscript two_mic =
      document({chunk(0, {spoken(0, 500, "First.", 3), spoken(4000, 4500, "Second.", 1)})});
  const std::string both = render_transcript_markdown(two_mic, {{0, 0}}, {});
  EXPECT_NE(both.find("**Person A**: First.\n[00:00:04] **Person B**: Second."), std::string::npos) << both;
}

// Naming one speaker renames nobody else: the others keep the letters the speaker list gives
// them, whichever speakers are named.
TEST(RenderTranscriptMarkdown, NamingOneSpeakerLeavesTheOthersNamesAsTheyWere) {
  // The remote speakers alternate, so each line opens its own paragraph and can be searched for
  // directly after its name. The microphone's line has no speaker id and takes no letter, which
  // leaves A for speaker 0.
  const SessionTranscript two_remote = document({chunk(
      0, {spoken(0, 900, "Good morning.")},
      {spoken(1000, 1900, "Alice speaks.", 0), spoken(4000, 4900, "Bob answers.", 1), spoken(8000, 8900, "Alice again.", 0),
       spoken(12000, 12900, "Bob again.", 1)})});
  struct Case {
    SpeakerLabels labels;
    const char* alice;
    const char* bob;
  };
  // Goes through every choice of who is named: nobody, either one alone, and both. An unnamed
  // speaker must keep the same letter in each of them.
  for (const Case& c : {Case{{}, "Person A", "Person B"}, Case{{{0, "Alice"}}, "Alice", "Person B"},
                        Case{{{1, "Bob"}}, "Person A", "Bob"}, Case{{{0, "Alice"}, {1, "Bob"}}, "Alice", "Bob"}}) {
    const std::string md = render_transcript_markdown(two_remote, {{0, 0}}, c.labels);
    for (const auto& [name, text] : {std::pair{c.alice, "Alice speaks."}, std::pair{c.alice, "Alice again."},
                                     std::pair{c.bob, "Bob answers."}, std::pair{c.bob, "Bob again."}}) {
      EXPECT_NE(md.find(std::string("**") + name + "**: " + text), std::string::npos) << md;
    }
  }
}

TEST(RenderTranscriptMarkdown, UnnamedSpeakersPastTheTwentySixthKeepDistinctNames) {
  std::vector<Segment> system;
  // Thirty speakers take places 0 to 29, so the last is AD. The lines lie 10 seconds apart, and
  // each forms its own paragraph.
  for (std::uint32_t i = 0; i < 30; ++i) system.push_back(spoken(i * 10000, i * 10000 + 500, "Line.", 100 + i));
  const std::string md = render_transcript_markdown(document({chunk(0, {}, system)}), {{0, 0}}, {});
  EXPECT_NE(md.find("**Person Z**: Line."), std::string::npos);
  EXPECT_NE(md.find("**Person AA**: Line."), std::string::npos);
  EXPECT_NE(md.find("**Person AD**: Line."), std::string::npos);
  // Searching again from just past the first "Person Z" shows that no later speaker shares that
  // name.
  EXPECT_EQ(md.find("**Person Z**: Line.", md.find("**Person Z**") + 1), std::string::npos);
  EXPECT_EQ(unnamed_speaker_name(0), "Person A");
  EXPECT_EQ(unnamed_speaker_name(25), "Person Z");
  EXPECT_EQ(unnamed_speaker_name(26), "Person AA");
  // There are 26 names of one letter and 26 * 26 = 676 of two, 702 in all, so index 701 is the
  // last with two letters and 702 the first with three.
  EXPECT_EQ(unnamed_speaker_name(701), "Person ZZ");
  EXPECT_EQ(unnamed_speaker_name(702), "Person AAA");
}

TEST(RenderTranscriptMarkdown, AChunkWithoutOffsetOrdersByChunkAndStopsParagraphsAtItsBorder) {
  const SessionTranscript t = document(
      {chunk(0, {spoken(9000, 9500, "late in the first and")}), chunk(1, {spoken(1000, 1500, "early in the second")})});
  // Chunk 1 has no entry in the offsets, so its time prints as the chunk's own 00:00:01. It still
  // follows chunk 0's 00:00:09, because sorting by time alone would put it first. The open piece
  // at the end of chunk 0 is not continued across the border.
  EXPECT_EQ(render_transcript_markdown(t, {{0, 0}}, {}),
            "# Transcript: s-1\n_Provider: whisper (base.en)_\n\n## Chunk 0\n\n"
            "[00:00:09] **Me**: Late in the first and\n\n## Chunk 1\n\n[00:00:01] **Me**: Early in the second\n\n");
}

TEST(FormatParagraphTime, WritesHoursMinutesAndSeconds) {
  // 3723 seconds are 3600 + 2 * 60 + 3.
  EXPECT_EQ(format_paragraph_time(3723000), "01:02:03");
  EXPECT_EQ(format_paragraph_time(247000), "00:04:07");
  // Hours do not wrap at a day and may grow past two digits: 360000 seconds are exactly 100 hours.
  EXPECT_EQ(format_paragraph_time(360000000), "100:00:00");
}

}  // namespace
}  // namespace tavik::transcript
