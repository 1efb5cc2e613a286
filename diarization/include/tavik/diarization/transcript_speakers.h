#pragma once
// Carrying a diarization's speakers into the transcript held in memory:
// every segment of a diarized side gets a speaker id from that side's turns
// (cut in pieces where the speaker changes inside it), then the ids are
// rewritten through the final cluster numbers. Also: how many segments a
// diarization covers, and whether the transcript file is still the one
// that was read.
//
// Thread contract: pure functions but check_transcript_unchanged, which
// reads the file; any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/diarization/diarize_error.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/speaker_turns.h"
#include "tavik/voiceprints/voiceprint_error.h"

namespace tavik::diarization {

// Which tracks a diarization looks at: the system track (the other
// participants of a call), the microphone tracks (mic and mic_aec), both,
// or a choice made from the recording.
enum class TrackChoice : std::uint8_t { Others, Mic, Both, Automatic };

using transcript::SpeakerTurn;

// Chunk position (the chunk's place in the transcript's list) to that
// chunk's turns, in the chunk file's time.
using TurnsByPosition = std::map<std::size_t, std::vector<SpeakerTurn>>;

// The speakers of one diarized side: one id for every segment of the side,
// or turns per chunk position.
struct SideSpeakers {
  bool mic = false;
  std::variant<std::uint32_t, TurnsByPosition> speakers;
};

// Clears and rewrites the speaker ids of the listed sides: earlier splits
// rejoined, every segment cut at its chunk's turns (each cut taking the
// next free split group), and segments left without a speaker taking the
// nearest earlier one's (the first ones the side's first speaker). Tracks
// of unlisted sides keep their segments and speakers.
void apply_speaker_turns(transcript::SessionTranscript& document, std::span<const SideSpeakers> sides);

// Over the tracks of the listed sides: an id the map holds becomes its
// value (counted in `mapped`); any other id is cleared. An empty map
// clears them all.
void remap_speaker_ids(std::vector<transcript::ChunkTranscript>& chunks, std::span<const SideSpeakers> sides,
                       const std::map<std::uint32_t, std::uint32_t>& map, std::uint32_t& mapped);

// The segments a diarization with this choice covers.
std::uint32_t count_segments_to_diarize(const std::vector<transcript::ChunkTranscript>& chunks, TrackChoice choice,
                                        bool single_local_speaker);

inline constexpr std::string_view TRANSCRIPT_CHANGED_TEXT =
    "the transcript changed while voices were being grouped; group the voices again";

// Success when the folder's best transcript is still `transcript_path`
// with exactly the bytes `expected`; Transcript TRANSCRIPT_CHANGED_TEXT
// otherwise (another file, a read failure, other bytes).
DiarizeResult<void> check_transcript_unchanged(const std::filesystem::path& folder,
                                               const std::filesystem::path& transcript_path,
                                               std::string_view expected);

// Config "voiceprint model: {the engine error's display text}".
DiarizeError voiceprint_model_error(const voiceprints::VoiceprintError& error);

}  // namespace tavik::diarization
