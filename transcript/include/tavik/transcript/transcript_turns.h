#pragma once
// The turns of a session's transcript, as transcript.md writes them: every
// segment cleaned of fillers and hesitations for reading (a segment left
// empty is left out), the pieces ordered on the session timeline (equal
// starts keep the document's order: chunk, track, segment) and merged into
// turns. A turn ends where the other side speaks, after a pause of more
// than two seconds, at another speaker once a sentence ended, and after
// three finished sentences; a piece that repeats the turn's last one is
// written once. When a chunk has no place on the timeline, pieces are
// ordered by chunk first and no turn crosses a chunk border.
//
// The page's live views group lines by the same rule; the table of cases
// in tests/fixtures/turn_rule_cases.json holds the two together.
//
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/transcript/chunk_offsets.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

struct TranscriptTurn {
  std::string text;
  std::optional<std::uint32_t> speaker_id;
  std::size_t chunk_position = 0;  // the chunk's position in the document, from 0
  std::uint32_t start_ms = 0;      // on the session timeline
  std::uint32_t end_ms = 0;
  TrackKind track = TrackKind::Mic;
  bool operator==(const TranscriptTurn&) const = default;
};

// In the order they are written.
std::vector<TranscriptTurn> transcript_turns(const SessionTranscript& transcript, const ChunkOffsets& chunk_offsets);

}  // namespace tavik::transcript
