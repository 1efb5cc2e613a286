#pragma once
// transcript.md: the readable form of a session's transcript. A title, the
// provider line, one heading per chunk and one line per paragraph of
// speech, with its time on the session timeline and the speaker's name.
// A paragraph is one turn of transcript_turns.h: segments cleaned of
// fillers and hesitations, ordered on the session timeline, ended where the
// other side speaks, after a pause of more than two seconds and after three
// finished sentences.
//
// Pure; any thread. The caller writes the text as transcript.md.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "tavik/transcript/chunk_offsets.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript {

// A chunk without an entry in the chunk offsets counts as starting at 0,
// and then paragraphs are ordered by chunk first and never cross a chunk
// border.
// Speaker number → display name.
using SpeakerLabels = std::unordered_map<std::uint32_t, std::string>;

std::string render_transcript_markdown(const SessionTranscript& transcript, const ChunkOffsets& chunk_offsets,
                                       const SpeakerLabels& speaker_labels);

// The name an unnamed speaker gets from its position among the session's
// speakers in order of first appearance (0 → "Person A", 25 → "Person Z",
// 26 → "Person AA" …), so no two unnamed speakers share a name however many
// there are, and naming one speaker renames no other.
std::string unnamed_speaker_name(std::size_t position);

// hh:mm:ss with at least two digits each; hours are not wrapped.
std::string format_paragraph_time(std::uint32_t ms);

}  // namespace tavik::transcript
