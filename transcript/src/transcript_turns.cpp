/*
 * Turns a session's segments into readable turns. Segment texts are cleaned into pieces with times
 * shifted by their chunk's offset, sorted, and then merged in one forward pass that depends on
 * that order. When a chunk has no offset, the pieces are ordered chunk by chunk instead and no
 * turn runs across a chunk boundary.
 */
#include "tavik/transcript/transcript_turns.h"

#include <algorithm>
#include <array>
#include <utility>

#include "clock_math.h"
#include "tavik/transcript/backchannel.h"
#include "tavik/transcript/reading.h"

namespace tavik::transcript {
namespace {

constexpr std::uint32_t TURN_GAP_MS = 2000;
constexpr std::size_t MAX_TURN_SENTENCES = 2;

struct Piece {
  std::string text;
  std::optional<std::uint32_t> speaker_id;
  std::size_t chunk_position = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  TrackKind track = TrackKind::Mic;
};

// Segments left with no text are dropped here, so they neither extend a turn nor interrupt one on
// another track. A chunk without an offset counts from 0.
std::vector<Piece> cleaned_pieces(const SessionTranscript& transcript, const ChunkOffsets& chunk_offsets) {
  std::vector<Piece> pieces;
  for (std::size_t p = 0; p < transcript.chunks.size(); ++p) {
    const ChunkTranscript& chunk = transcript.chunks[p];
    const auto offset_it = chunk_offsets.find(chunk.chunk_index);
    const std::uint32_t offset = offset_it == chunk_offsets.end() ? 0 : offset_it->second;
    for (const TrackTranscript& track : chunk.tracks) {
      for (const Segment& segment : track.segments) {
        std::string text = strip_leading_fillers(segment.text);
        if (!text.empty()) text = strip_hesitations(text);
        if (text.empty()) continue;
        pieces.push_back(Piece{std::move(text), segment.speaker_id, p,
                               detail::saturating_add_ms(segment.start_ms, offset),
                               detail::saturating_add_ms(offset, segment.end_ms), track.track});
      }
    }
  }
  return pieces;
}

// The value indexes the three slots of open, so the TrackKind values must stay below 3.
std::size_t kind_slot(TrackKind kind) { return static_cast<std::size_t>(kind); }

// A turn ends where a piece of another track comes in and where its track
// pauses for longer than the gap, whether or not its text ends a sentence
// (recognisers that write no punctuation, or speech that stops
// mid-sentence, would otherwise stamp minutes of speech with the time of
// its first words).
std::vector<TranscriptTurn> merge_pieces(const std::vector<Piece>& pieces, bool timeline_known) {
  std::vector<TranscriptTurn> turns;
  // Runs parallel to turns: the text of the piece last added to each one.
  std::vector<std::string> last_pieces;
  std::array<std::optional<std::size_t>, 3> open{};
  for (const Piece& piece : pieces) {
    // Without all offsets, times of different chunks cannot be compared, so the gap test would
    // mean nothing across them.
    if (!timeline_known && !turns.empty() && piece.chunk_position != turns.back().chunk_position) {
      open.fill(std::nullopt);
    }
    const std::size_t own = kind_slot(piece.track);
    for (std::size_t other = 0; other < open.size(); ++other) {
      if (other != own) open[other].reset();
    }
    std::optional<std::uint32_t> new_speaker = piece.speaker_id;
    auto& slot = open[own];
    if (slot) {
      TranscriptTurn& turn = turns[*slot];
      const bool ended = text_ends_sentence(turn.text);
      // A pause of exactly 2000 ms still joins; 2001 ms starts a new turn.
      const bool far = detail::saturating_add_ms(turn.end_ms, TURN_GAP_MS) < piece.start_ms;
      const bool same_speaker = turn.speaker_id && piece.speaker_id && *turn.speaker_id == *piece.speaker_id;
      // A piece without a speaker joins whoever is talking. One with a speaker joins its own
      // speaker's turn, or a turn without a speaker whose sentence is still open.
      bool joins = !far && (!piece.speaker_id || same_speaker || (!ended && !turn.speaker_id));
      // The limit acts only at a sentence end, so a turn with three finished sentences takes no
      // more, while one with two still does. A piece without a speaker then carries the old turn's
      // speaker into the new turn.
      if (joins && ended && count_sentences(turn.text) > MAX_TURN_SENTENCES) {
        joins = false;
        if (!new_speaker) new_speaker = turn.speaker_id;
      }
      if (joins) {
        turn.end_ms = std::max(turn.end_ms, piece.end_ms);
        if (!turn.speaker_id) turn.speaker_id = piece.speaker_id;
        std::string& last = last_pieces[*slot];
        // A piece repeating the one before it extends the turn's time but not its text.
        if (piece.text != last) {
          turn.text = join_text(turn.text, piece.text);
          last = piece.text;
        }
        continue;
      }
    }
    turns.push_back(
        TranscriptTurn{piece.text, new_speaker, piece.chunk_position, piece.start_ms, piece.end_ms, piece.track});
    last_pieces.push_back(piece.text);
    slot = turns.size() - 1;
  }
  return turns;
}

}  // namespace

std::vector<TranscriptTurn> transcript_turns(const SessionTranscript& transcript, const ChunkOffsets& chunk_offsets) {
  std::vector<Piece> pieces = cleaned_pieces(transcript, chunk_offsets);
  const bool timeline_known =
      std::all_of(transcript.chunks.begin(), transcript.chunks.end(),
                  [&](const ChunkTranscript& c) { return chunk_offsets.contains(c.chunk_index); });
  if (timeline_known) {
    // Stable, so pieces with equal starts keep their chunk and track order.
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  } else {
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) {
      return std::pair{a.chunk_position, a.start_ms} < std::pair{b.chunk_position, b.start_ms};
    });
  }
  return merge_pieces(pieces, timeline_known);
}

}  // namespace tavik::transcript
