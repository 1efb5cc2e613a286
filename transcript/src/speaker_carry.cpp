/*
 * Relates the speakers of two transcripts of the same session by the time their speech overlaps.
 * spoken_spans puts the labelled segments on one session timeline by adding each chunk's offset,
 * with microphone and system audio kept apart, and shared_time measures the overlap.
 * carry_speakers uses this to label segments that have no speaker, and matching_speakers to pair
 * the speaker ids of both transcripts.
 */
#include "tavik/transcript/speaker_carry.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tavik::transcript {
namespace {

// One stretch of speech of a known speaker on the session timeline.
struct Span {
  // Half-open range in session milliseconds. spoken_spans skips empty and inverted segments, so
  // start < end holds.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t speaker = 0;
};

// Speech of each side, sorted by start.
struct Sides {
  std::vector<Span> mic;
  std::vector<Span> system;
  // Both microphone kinds, Mic and MicAec, share one side, so a transcript made from one can be
  // compared with a transcript made from the other.
  const std::vector<Span>& of(TrackKind kind) const { return kind == TrackKind::System ? system : mic; }
};

std::uint64_t offset_of(const ChunkOffsets& offsets, std::uint32_t chunk_index) {
  const auto found = offsets.find(chunk_index);
  // A chunk without an entry is placed at the start of the session.
  return found == offsets.end() ? 0 : found->second;
}

Sides spoken_spans(const SessionTranscript& document, const ChunkOffsets& offsets) {
  Sides sides;
  for (const ChunkTranscript& chunk : document.chunks) {
    const std::uint64_t offset = offset_of(offsets, chunk.chunk_index);
    for (const TrackTranscript& track : chunk.tracks) {
      auto& spans = track.track == TrackKind::System ? sides.system : sides.mic;
      for (const Segment& segment : track.segments) {
        if (!segment.speaker_id || segment.end_ms <= segment.start_ms) continue;
        spans.push_back({offset + segment.start_ms, offset + segment.end_ms, *segment.speaker_id});
      }
    }
  }
  for (auto* spans : {&sides.mic, &sides.system}) {
    // shared_time stops at the first span that starts too late, which is right only for spans in
    // start order.
    std::ranges::stable_sort(*spans, {}, &Span::start);
  }
  return sides;
}

// Milliseconds that [start, end) shares with each speaker of the spans.
std::map<std::uint32_t, std::uint64_t> shared_time(const std::vector<Span>& spans, std::uint64_t start,
                                                   std::uint64_t end) {
  std::map<std::uint32_t, std::uint64_t> shared;
  for (const Span& span : spans) {
    // Only the starts are sorted, so a long early span can still reach into the range; spans
    // before it therefore cannot be skipped in the same way.
    if (span.start >= end) break;
    const std::uint64_t from = std::max(span.start, start);
    const std::uint64_t to = std::min(span.end, end);
    // For the range 1000 to 3000, speaker 1 at 0 to 1500 gets 500 and speaker 2 at 1500 to 4000
    // gets 1500. Overlapping spans of one speaker are added up separately.
    if (to > from) shared[span.speaker] += to - from;
  }
  return shared;
}

// The key of the largest value; the smallest key among equals. None for an
// empty map or no positive value.
std::optional<std::uint32_t> largest(const std::map<std::uint32_t, std::uint64_t>& values) {
  std::optional<std::uint32_t> best;
  std::uint64_t most = 0;
  for (const auto& [key, value] : values) {
    if (value > most) {
      most = value;
      best = key;
    }
  }
  return best;
}

}  // namespace

// Gives each unlabelled segment the earlier speaker who overlaps it longest on the same side, and
// returns how many were labelled. Existing labels stay, and a segment without overlap stays
// unlabelled. The spans come from the earlier transcript alone, so labels given here do not
// influence later segments.
std::size_t carry_speakers(const SessionTranscript& earlier, const ChunkOffsets& earlier_offsets,
                           SessionTranscript& fresh, const ChunkOffsets& fresh_offsets) {
  const Sides sides = spoken_spans(earlier, earlier_offsets);
  std::size_t given = 0;
  for (ChunkTranscript& chunk : fresh.chunks) {
    const std::uint64_t offset = offset_of(fresh_offsets, chunk.chunk_index);
    for (TrackTranscript& track : chunk.tracks) {
      const std::vector<Span>& spans = sides.of(track.track);
      for (Segment& segment : track.segments) {
        if (segment.speaker_id) continue;
        const auto speaker = largest(shared_time(spans, offset + segment.start_ms, offset + segment.end_ms));
        if (!speaker) continue;
        segment.speaker_id = *speaker;
        ++given;
      }
    }
  }
  return given;
}

// Pairs two ids only if each is the other's largest partner, so no id appears in two pairs. Pairs
// come out in ascending order of the earlier id.
std::vector<SpeakerMatch> matching_speakers(const SessionTranscript& earlier, const ChunkOffsets& earlier_offsets,
                                            const SessionTranscript& later, const ChunkOffsets& later_offsets) {
  const Sides before = spoken_spans(earlier, earlier_offsets);
  const Sides after = spoken_spans(later, later_offsets);
  // shared[earlier id][later id], and each later speaker's whole speech.
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint64_t>> shared;
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint64_t>> shared_by_later;
  std::map<std::uint32_t, std::uint64_t> spoken;
  for (const auto side : {TrackKind::Mic, TrackKind::System}) {
    for (const Span& span : after.of(side)) {
      spoken[span.speaker] += span.end - span.start;
      for (const auto& [speaker, ms] : shared_time(before.of(side), span.start, span.end)) {
        shared[speaker][span.speaker] += ms;
        shared_by_later[span.speaker][speaker] += ms;
      }
    }
  }
  std::vector<SpeakerMatch> matches;
  for (const auto& [earlier_id, partners] : shared) {
    const auto later_id = largest(partners);
    // If earlier speakers 1 and 2 share 4000 and 6000 ms with later speaker 7, that speaker's best
    // partner is 2, and 1 is left without a match.
    if (!later_id || largest(shared_by_later[*later_id]) != earlier_id) continue;
    // The overlap must exceed half of the later speaker's whole speech on both sides: 6000 ms is
    // enough out of 11000, but not out of 12000.
    if (partners.at(*later_id) * 2 <= spoken[*later_id]) continue;
    matches.push_back({earlier_id, *later_id});
  }
  return matches;
}

}  // namespace tavik::transcript
