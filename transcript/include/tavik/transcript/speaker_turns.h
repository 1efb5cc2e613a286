#pragma once
// Giving every transcript segment one speaker from diarization's speaker
// turns. A segment that spans a change of speaker is cut at the turns by
// its word times; the pieces of one cut share a split_group, so that a
// later diarization run can put the segment back together first
// (merge_split_groups) and cut it again with its new turns.
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

// One speaker's turn on the chunk clock, covering [start_ms, end_ms). The
// order of a turn list breaks ties: the earlier turn wins.
struct SpeakerTurn {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::uint32_t speaker = 0;
  bool operator==(const SpeakerTurn&) const = default;
};

// Words take the speaker of the nearest turn within 300 ms of their middle;
// runs of one word or shorter than 400 ms join a neighbour. One run: the
// segment unchanged but for its speaker. Several: one piece per run, each
// with `group_id` as its split_group, the first starting at the segment's
// start and the last ending at its end. Without usable words, as
// assign_segment_speaker.
std::vector<Segment> split_segment_at_turns(const Segment& segment, std::span<const SpeakerTurn> turns,
                                            std::uint32_t group_id);

// The segment with the speaker that overlaps it most, else the nearest
// turn within 300 ms, else its old speaker.
std::vector<Segment> assign_segment_speaker(const Segment& segment, std::span<const SpeakerTurn> turns);

// Rejoins the pieces of every split group of one track into one segment;
// a group whose words no longer agree with their texts only loses its
// split_group.
std::vector<Segment> merge_split_groups(std::vector<Segment> segments);

// Renumbers split groups 0, 1, 2 … in order of first appearance and
// removes the group of pieces that are not one consecutive run of one
// track or whose words do not agree with their texts. True when any
// segment changed.
bool renumber_split_groups(SessionTranscript& transcript);

}  // namespace tavik::transcript
