#pragma once
// Speakers of an earlier transcript of a session carried over to a later
// one of the same audio. A transcript made again (a regeneration from the
// audio, a new grouping of the voices) hears the same people at the same
// moments as the one it replaces, and who the user said they are must not
// be lost with it.
//
// Both documents are put on the session timeline through their own chunk
// offsets (the chunks of a regenerated transcript need not be those of the
// earlier one) and compared side by side: the microphone tracks (mic and
// mic_aec) with the microphone tracks, the system track with the system
// track.
//
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavik/transcript/chunk_offsets.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

// Gives every segment of `fresh` that has no speaker the speaker whose
// segments of `earlier` on the same side share the most time with it;
// a segment that shares no time with any keeps none. Returns how many
// segments were given a speaker.
std::size_t carry_speakers(const SessionTranscript& earlier, const ChunkOffsets& earlier_offsets,
                           SessionTranscript& fresh, const ChunkOffsets& fresh_offsets);

struct SpeakerMatch {
  std::uint32_t earlier = 0;
  std::uint32_t later = 0;
  bool operator==(const SpeakerMatch&) const = default;
};

// The speakers of `earlier` that are speakers of `later` again: pairs on
// one side that share more time with each other than either shares with
// any other speaker of the other document, where that time is more than
// half of the later speaker's speech. Each speaker is in one pair at most;
// the pairs come in ascending order of the earlier id.
std::vector<SpeakerMatch> matching_speakers(const SessionTranscript& earlier, const ChunkOffsets& earlier_offsets,
                                            const SessionTranscript& later, const ChunkOffsets& later_offsets);

}  // namespace tavik::transcript
