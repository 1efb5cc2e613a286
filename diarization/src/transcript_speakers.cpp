/*
 * Puts speaker ids on transcript segments, one side at a time, a side being either the microphone
 * tracks or the others. apply_speaker_turns undoes earlier cuts, cuts the segments again at the
 * new turns and fills the gaps, while remap_speaker_ids translates ids in place. Split group
 * numbers are shared by the whole document, so one counter runs through all chunks. The other
 * functions count the segments a track choice covers, check that the transcript on disk is still
 * the expected one, and word a model error.
 */
#include "tavik/diarization/transcript_speakers.h"

#include <algorithm>
#include <optional>

#include "tavik/diarization/session_readers.h"
#include "tavik/diarization/speaker_segments.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_layout.h"

namespace tavik::diarization {
namespace {

using transcript::ChunkTranscript;
using transcript::Segment;
using transcript::TrackTranscript;

bool belongs(const TrackTranscript& track, const SideSpeakers& side) { return track_on_side(track.track, side.mic); }

// Where several sides match a track, the first in the span wins; null means the track is to be
// left alone.
const SideSpeakers* first_side_of(const TrackTranscript& track, std::span<const SideSpeakers> sides) {
  for (const SideSpeakers& side : sides) {
    if (belongs(track, side)) return &side;
  }
  return nullptr;
}

// With groups 0 and 4 in use this gives 5, and with none it gives 0. Tracks of untouched sides
// count too, so new groups cannot collide with theirs.
std::uint32_t next_split_group(const transcript::SessionTranscript& document) {
  std::optional<std::uint32_t> highest;
  for (const ChunkTranscript& chunk : document.chunks) {
    for (const TrackTranscript& track : chunk.tracks) {
      for (const Segment& segment : track.segments) {
        if (segment.split_group) highest = std::max(highest.value_or(0), *segment.split_group);
      }
    }
  }
  return highest ? *highest + 1 : 0;
}

// A single speaker needs no cuts. Otherwise the turns stored for the chunk at this position are
// used, and a chunk without an entry counts as having no turns.
void assign_side(TrackTranscript& track, const SideSpeakers& side, std::size_t position, std::uint32_t& next_group) {
  if (const auto* single = std::get_if<std::uint32_t>(&side.speakers)) {
    for (Segment& segment : track.segments) segment.speaker_id = *single;
    return;
  }
  const TurnsByPosition& map = std::get<TurnsByPosition>(side.speakers);
  static const std::vector<SpeakerTurn> NO_TURNS;
  const auto found = map.find(position);
  const std::vector<SpeakerTurn>& turns = found == map.end() ? NO_TURNS : found->second;
  std::vector<Segment> pieces;
  for (const Segment& segment : track.segments) {
    std::vector<Segment> cut = transcript::split_segment_at_turns(segment, turns, next_group);
    // A group number is used up only when the segment was really cut, so whole segments leave no
    // gaps in the numbering.
    if (cut.size() >= 2) ++next_group;
    std::move(cut.begin(), cut.end(), std::back_inserter(pieces));
  }
  track.segments = std::move(pieces);
}

// Segments without a speaker take the nearest earlier one's; those before
// the first speaker take the first.
void fill_side(std::vector<ChunkTranscript>& chunks, const SideSpeakers& side) {
  // Pointers across all chunks let a speaker carry over chunk borders; nothing may add or remove
  // segments while they are held. Speakers none, 3, none, 5, none become 3, 3, 3, 5, 5.
  std::vector<Segment*> segments;
  for (ChunkTranscript& chunk : chunks) {
    for (TrackTranscript& track : chunk.tracks) {
      if (!belongs(track, side)) continue;
      for (Segment& segment : track.segments) segments.push_back(&segment);
    }
  }
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> last;
  for (Segment* segment : segments) {
    if (segment->speaker_id) {
      last = segment->speaker_id;
      if (!first) first = last;
    } else if (last) {
      segment->speaker_id = last;
    }
  }
  if (!first) return;
  for (Segment* segment : segments) {
    if (segment->speaker_id) break;
    segment->speaker_id = first;
  }
}

}  // namespace

void apply_speaker_turns(transcript::SessionTranscript& document, std::span<const SideSpeakers> sides) {
  for (ChunkTranscript& chunk : document.chunks) {
    for (TrackTranscript& track : chunk.tracks) {
      if (!first_side_of(track, sides)) continue;
      // Must come before the new cut, or pieces of an earlier run would be cut again as if they
      // were whole segments.
      track.segments = transcript::merge_split_groups(std::move(track.segments));
      for (Segment& segment : track.segments) segment.speaker_id.reset();
    }
  }
  transcript::renumber_split_groups(document);
  // Read after the renumbering, which may change the highest group in use.
  std::uint32_t next_group = next_split_group(document);
  for (std::size_t position = 0; position < document.chunks.size(); ++position) {
    for (TrackTranscript& track : document.chunks[position].tracks) {
      if (const SideSpeakers* side = first_side_of(track, sides)) assign_side(track, *side, position, next_group);
    }
  }
  for (const SideSpeakers& side : sides) fill_side(document.chunks, side);
}

// Each id is looked up once by its old value, so a map that swaps 1 and 2 works. An id missing
// from the map is cleared, and mapped is added to, not reset.
void remap_speaker_ids(std::vector<transcript::ChunkTranscript>& chunks, std::span<const SideSpeakers> sides,
                       const std::map<std::uint32_t, std::uint32_t>& map, std::uint32_t& mapped) {
  for (ChunkTranscript& chunk : chunks) {
    for (TrackTranscript& track : chunk.tracks) {
      if (!first_side_of(track, sides)) continue;
      for (Segment& segment : track.segments) {
        const auto found = segment.speaker_id ? map.find(*segment.speaker_id) : map.end();
        if (found == map.end()) {
          segment.speaker_id.reset();
          continue;
        }
        segment.speaker_id = found->second;
        ++mapped;
      }
    }
  }
}

std::uint32_t count_segments_to_diarize(const std::vector<transcript::ChunkTranscript>& chunks, TrackChoice choice,
                                        bool single_local_speaker) {
  const auto system = static_cast<std::uint32_t>(side_segment_positions(chunks, false).size());
  const auto mic = static_cast<std::uint32_t>(side_segment_positions(chunks, true).size());
  switch (choice) {
    case TrackChoice::Others: return system;
    case TrackChoice::Mic: return mic;
    case TrackChoice::Both: return system + mic;
    case TrackChoice::Automatic:
      if (!single_local_speaker) return system + mic;
      // With 40 system and 12 microphone segments this gives 40; with no system segments it gives
      // 12.
      return system > 0 ? system : mic;
  }
  return 0;
}

// Fails when another file is now the best transcript, when the text cannot be read, or when it
// differs in a single byte; all three give the same error.
DiarizeResult<void> check_transcript_unchanged(const std::filesystem::path& folder,
                                               const std::filesystem::path& transcript_path,
                                               std::string_view expected) {
  const auto changed = [] { return std::unexpected(DiarizeError::transcript(std::string(TRANSCRIPT_CHANGED_TEXT))); };
  const std::optional<std::filesystem::path> best = session_store::best_transcript_path(folder);
  if (!best || !std::ranges::equal(*best, transcript_path)) return changed();
  auto text = sealfile::read_session_file_text(*best);
  if (!text || *text != expected) return changed();
  return {};
}

DiarizeError voiceprint_model_error(const voiceprints::VoiceprintError& error) {
  return DiarizeError::config("voiceprint model: " + error.to_string());
}

}  // namespace tavik::diarization
