// The table of turn-rule cases the page's tests read as well: the turns of
// a finished transcript, case by case.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/transcript/transcript_turns.h"

namespace tavik::transcript {
namespace {

// One spoken line of a case in the table's JSON. document_of copies text, times and speaker
// unchanged into a Segment; track and chunk decide where that segment goes.
struct CaseLine {
  std::string track;
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::optional<std::uint32_t> speaker;
  // Zero-based position of the chunk; document_of stores it as chunk_index + 1, so 0 becomes chunk
  // 1. The record marks it defaulted, in line with the 0 here.
  std::uint32_t chunk = 0;
};

// Serves both sides of the comparison: expected turns are read from the table, actual ones come
// from as_case_turn. The defaulted equality covers all five fields, so a turn with the right text
// but another end_ms is a mismatch.
struct CaseTurn {
  std::string track;
  std::optional<std::uint32_t> speaker;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::string text;
  bool operator==(const CaseTurn&) const = default;
};

// The tests below check only the prefix of why; the finished transcript is compared with
// TurnCase::turns, not with the turns held here.
struct LiveDifference {
  std::string why;
  std::vector<CaseTurn> turns;
};

struct TurnCase {
  std::string name;
  bool timeline_unknown = false;
  // Holds a reason, not turns: when present, its text has to start with "meant: ".
  std::optional<std::string> page;
  std::vector<CaseLine> lines;
  std::vector<CaseTurn> turns;
  std::optional<LiveDifference> live;
};

struct CaseTable {
  std::vector<TurnCase> cases;
};

// The overloads differ only in their Tag parameter, which selects the record for a type. The
// quoted names are the table's keys, so renaming one means changing the table too. The
// function-local static is built on the first call and lives until exit, which keeps the returned
// reference valid.
const json::Record<CaseLine>& json_record(json::Tag<CaseLine>) {
  using R = CaseLine;
  static const json::Record<R> record(
      "CaseLine", {json::field<&R::track>("track"), json::field<&R::text>("text"),
                   json::field<&R::start_ms>("start_ms"), json::field<&R::end_ms>("end_ms"),
                   json::field<&R::speaker>("speaker"), json::field<&R::chunk>("chunk").defaulted()});
  return record;
}

const json::Record<CaseTurn>& json_record(json::Tag<CaseTurn>) {
  using R = CaseTurn;
  static const json::Record<R> record(
      "CaseTurn", {json::field<&R::track>("track"), json::field<&R::speaker>("speaker"),
                   json::field<&R::start_ms>("start_ms"), json::field<&R::end_ms>("end_ms"),
                   json::field<&R::text>("text")});
  return record;
}

const json::Record<LiveDifference>& json_record(json::Tag<LiveDifference>) {
  using R = LiveDifference;
  static const json::Record<R> record("LiveDifference",
                                      {json::field<&R::why>("why"), json::field<&R::turns>("turns")});
  return record;
}

const json::Record<TurnCase>& json_record(json::Tag<TurnCase>) {
  using R = TurnCase;
  static const json::Record<R> record(
      "TurnCase", {json::field<&R::name>("name"), json::field<&R::timeline_unknown>("timeline_unknown").defaulted(),
                   json::field<&R::page>("page"), json::field<&R::lines>("lines"),
                   json::field<&R::turns>("turns"), json::field<&R::live>("live")});
  return record;
}

const json::Record<CaseTable>& json_record(json::Tag<CaseTable>) {
  static const json::Record<CaseTable> record("CaseTable", {json::field<&CaseTable::cases>("cases")});
  return record;
}

// Uses EXPECT because ASSERT needs a void function. After a failed read the test is already marked
// failed, and the empty vector lets the caller's loop end without touching a missing table.
std::vector<TurnCase> load_cases() {
  std::ifstream in(TAVIK_TURN_RULE_CASES, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto table = json::read<CaseTable>(text);
  EXPECT_TRUE(table.has_value()) << TAVIK_TURN_RULE_CASES << ": " << (table ? "" : table.error().to_string());
  return table ? std::move(table->cases) : std::vector<TurnCase>{};
}

// An unknown name fails the test but still maps to Mic, so the remaining lines are processed.
TrackKind track_kind(const std::string& name) {
  EXPECT_TRUE(name == "mic" || name == "system") << name;
  return name == "system" ? TrackKind::System : TrackKind::Mic;
}

// The lines as a finalize writes them: one chunk per chunk position, the
// microphone track before the system track, segments in the table's order.
// Every chunk starts at 0 on the timeline, or, with an unknown timeline,
// only the first has a place on it.
std::pair<SessionTranscript, ChunkOffsets> document_of(const TurnCase& c) {
  // The ordered map puts chunks into the document by rising position, even when the table mixes
  // their lines. Gaps survive: positions 0 and 2 give chunk_index 1 and 3.
  std::map<std::uint32_t, ChunkTranscript> chunks;
  for (const CaseLine& line : c.lines) {
    ChunkTranscript& chunk = chunks[line.chunk];
    // The first line of a chunk creates both tracks, so a chunk with only system lines still has
    // an empty microphone track. The indexing below relies on this order: 0 is mic, 1 is system.
    if (chunk.tracks.empty()) {
      chunk.chunk_index = line.chunk + 1;
      chunk.tracks = {TrackTranscript{TrackKind::Mic, "mic.wav", {}},
                      TrackTranscript{TrackKind::System, "system.wav", {}}};
    }
    Segment segment;
    segment.start_ms = line.start_ms;
    segment.end_ms = line.end_ms;
    segment.text = line.text;
    segment.speaker_id = line.speaker;
    chunk.tracks[track_kind(line.track) == TrackKind::System ? 1 : 0].segments.push_back(std::move(segment));
  }
  SessionTranscript document;
  document.session_id = "turns";
  ChunkOffsets offsets;
  for (auto& [position, chunk] : chunks) {
    // For positions 0 and 1 a known timeline gives offsets {1: 0, 2: 0}, an unknown one just {1:
    // 0}. The index is read here, before the chunk is moved away.
    if (!c.timeline_unknown || position == 0) offsets.emplace(chunk.chunk_index, 0);
    document.chunks.push_back(std::move(chunk));
  }
  return {std::move(document), std::move(offsets)};
}

CaseTurn as_case_turn(const TranscriptTurn& turn) {
  return CaseTurn{turn.track == TrackKind::System ? "system" : "mic", turn.speaker_id, turn.start_ms, turn.end_ms,
                  turn.text};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in CaseTurn's namespace. A
// failed comparison then shows {mic, null, 0-900, "hi"} instead of raw bytes.
void PrintTo(const CaseTurn& turn, std::ostream* os) {
  *os << "{" << turn.track << ", " << (turn.speaker ? std::to_string(*turn.speaker) : "null") << ", "
      << turn.start_ms << "-" << turn.end_ms << ", \"" << turn.text << "\"}";
}

TEST(TurnRuleCases, TheTableHoldsCasesAndSaysWhyWhereThePageIsMeantToDiffer) {
  const auto cases = load_cases();
  // Keeps the loop from passing over a table that is empty or nearly so.
  EXPECT_GT(cases.size(), 5u);
  for (const TurnCase& c : cases) {
    if (c.page) {
      EXPECT_TRUE(c.page->starts_with("meant: ")) << c.name;
    }
    if (c.live) {
      EXPECT_TRUE(c.live->why.starts_with("meant: ")) << c.name;
    }
  }
}

TEST(TurnRuleCases, TheFinishedTranscriptMakesTheTurnsOfEveryCase) {
  for (const TurnCase& c : load_cases()) {
    // Adds the case name to failures inside this iteration; the comparison itself doesn't mention
    // it.
    SCOPED_TRACE(c.name);
    const auto [document, offsets] = document_of(c);
    std::vector<CaseTurn> turns;
    for (const TranscriptTurn& turn : transcript_turns(document, offsets)) turns.push_back(as_case_turn(turn));
    // Comparing whole vectors checks the number and order of turns as well as their fields.
    EXPECT_EQ(turns, c.turns);
  }
}

}  // namespace
}  // namespace tavik::transcript
