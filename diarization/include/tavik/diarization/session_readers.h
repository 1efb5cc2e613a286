#pragma once
// Readers of a finished session for the speaker work: which speaker ids one
// side of the recording already uses, which chunk files hold one side's
// speech, and how loud speech must be in a chunk file to count as speech.
// Whether a transcript still awaits diarization is answered by
// finalize::transcript_lacks_speakers.
//
// Sides: the system side is the transcript tracks of kind system (the other
// participants of a call); the microphone side is every other track (mic
// and mic_aec: the people in the room).
//
// Thread contract: no state and no locks; any thread. wav_speech_floor and
// side_chunk_audio block on the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::diarization {

// Whether a track belongs to the side (mic_side true: the microphone side).
bool track_on_side(transcript::TrackKind kind, bool mic_side);

// Every speaker id on a segment of a track of the side, ascending.
std::set<std::uint32_t> side_speaker_ids(const std::vector<transcript::ChunkTranscript>& chunks, bool mic_side);

// The session's file a manifest names: the folder joined with the name's
// plain pieces (session_store's resolve_session_path, so "../" and roots
// never lead out), when that is a regular file whose links, if any, stay
// inside the folder; none otherwise (missing, a folder, a link out).
std::optional<std::filesystem::path> session_audio_file(const std::filesystem::path& folder,
                                                        const std::filesystem::path& relative);

// One chunk file holding speech of one side.
struct ChunkAudioSource {
  // The session folder joined with the manifest's name for the file, kept
  // inside the folder whatever the manifest says (session_store's
  // resolve_session_path).
  std::filesystem::path path;
  std::size_t position = 0;       // the chunk's place in the transcript's chunk list
  std::uint32_t chunk_index = 0;  // the chunk's index (the manifest chunk's index)
  std::uint32_t offset_ms = 0;    // the chunk's start on the session audio timeline; 0 when unknown
  bool operator==(const ChunkAudioSource&) const = default;
};

// For every transcript chunk with a segment on the side, in transcript
// order, whose manifest chunk names a file for the side
// (session_audio_file): the microphone side takes mic_aec when the
// manifest records it, else mic; the system side takes system. Chunks
// without a manifest chunk or without such a file are left out silently;
// positions still count every transcript chunk.
std::vector<ChunkAudioSource> side_chunk_audio(const std::vector<transcript::ChunkTranscript>& chunks,
                                               const recording::SessionManifest& manifest,
                                               const std::filesystem::path& folder, bool mic_side);

// The loudness below which a stretch of the file counts as silence, on the
// scale of voiced_span_audio (RMS of 16-bit samples / 32768): twice the
// tenth percentile of the 20 ms frame loudness over the first 60 s, at
// least 0.005; 0.005 when the file cannot be read, is empty or so even that
// no frame reaches that level. Never fails.
inline constexpr float SPEECH_FLOOR_MIN = 0.005f;
float wav_speech_floor(const std::filesystem::path& path);

}  // namespace tavik::diarization
