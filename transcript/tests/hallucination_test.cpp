// Stock phrases and runs of repeated lines.

#include "tavik/transcript/hallucination.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

struct PhraseCase {
  const char* text;
  bool matches;
};

class FilterHallucinations : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(FilterHallucinations, MatchesWholePhrasesOnly) {
  EXPECT_EQ(filter_hallucinations(GetParam().text), GetParam().matches) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterHallucinations,
                         ::testing::Values(PhraseCase{"Thanks for watching!", true},
                                           PhraseCase{"> Thanks for watching!", true},
                                           PhraseCase{">> \tSUBTITLES BY THE AMARA.ORG COMMUNITY ", true},
                                           PhraseCase{"Thanks for watching, everyone", false},
                                           PhraseCase{"thanks for watching and don't forget to subscribe", false},
                                           PhraseCase{"Thanks for watching, and don't forget to subscribe.", true},
                                           PhraseCase{"Subscribe.", true}, PhraseCase{"\u00A1Gracias por ver!", false},
                                           PhraseCase{"", false}, PhraseCase{"(laughter) thanks for watching", false},
                                           PhraseCase{"Спасибо за просмотр", false}));

Segment hallucination_line(std::string text) {
  Segment s;
  s.text = std::move(text);
  return s;
}

SessionTranscript with_track(const std::vector<std::string>& texts) {
  TrackTranscript track;
  for (const auto& t : texts) track.segments.push_back(hallucination_line(t));
  SessionTranscript transcript;
  transcript.chunks.push_back(ChunkTranscript{0, {track}});
  return transcript;
}

std::vector<std::string> texts_of(const SessionTranscript& t) {
  std::vector<std::string> out;
  for (const auto& s : t.chunks.at(0).tracks.at(0).segments) out.push_back(s.text);
  return out;
}

struct RunCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::string> kept;
};

class FilterTranscriptHallucinations : public ::testing::TestWithParam<RunCase> {};

TEST_P(FilterTranscriptHallucinations, RemovesPhrasesAndRepeats) {
  auto transcript = with_track(GetParam().texts);
  const std::size_t removed = filter_transcript_hallucinations(transcript);
  EXPECT_EQ(texts_of(transcript), GetParam().kept);
  EXPECT_EQ(removed, GetParam().texts.size() - GetParam().kept.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterTranscriptHallucinations,
                         ::testing::Values(RunCase{"three_stay", {"a", "a", "a"}, {"a", "a", "a"}},
                                           RunCase{"four_become_one", {"a", "a", "a", "a", "b"}, {"a", "b"}},
                                           RunCase{"seven_become_one", {"x", "x", "x", "x", "x", "x", "x"}, {"x"}},
                                           RunCase{"normalised_equal", {"Okay.", "okay", "OKAY!", "Okay"}, {"Okay."}},
                                           RunCase{"interrupted", {"a", "b", "a", "a", "a"}, {"a", "b", "a", "a", "a"}},
                                           RunCase{"empty_texts_stay", {"", "", "", ""}, {"", "", "", ""}},
                                           RunCase{"all_stock", {"Thanks for watching!", "Please subscribe."}, {}},
                                           RunCase{"stock_inside_run", {"hi", "Subscribe", "hi", "hi", "hi"}, {"hi"}},
                                           RunCase{"cyrillic_run", {"Да.", "да", "ДА!", "Да"}, {"Да."}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::transcript
