#pragma once
// Per-track speech analysis: one side of a finished recording (the system
// track or the microphone tracks) cut into speaker turns, each with the part
// of it that is safe to listen to, whether that part overlaps other
// talkers, and later its speaker embedding.
//
//   DiarizeContext context{folder, transcript, manifest, live_or_null};
//   TrackAnalysis system = TRY(diarize_track(context, TrackSide::System));
//   TrackAnalysis mic = TRY(diarize_track(context, TrackSide::Mic));
//   context.segmentation.reset();                        // before the embedding model loads
//   auto model = load_embedding_model(true);
//   embed_track_turns(system, *model, live ? &live->embedding_cache : nullptr);
//   embed_track_turns(mic, *model, nullptr);
//
// Times are milliseconds (u32) of the chunk file's own time unless named
// otherwise.
//
// Thread contract: everything runs on the diarization's thread, which owns
// the models (and holds the speaker-embedding model lock) for the calls.
// Logs under "commands::voiceprints".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/diarization/diarize_error.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/voiceprints/live_diarize_result.h"
#include "tavik/voiceprints/speaker_turns.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::diarization {

// The side analysed.
enum class TrackSide : std::uint8_t { System, Mic };

// "System" or "Mic", as log lines print it.
std::string_view track_side_name(TrackSide side);

// Whether a turn's listening window meets regions where several speakers
// talk at once: under 0.2 s in total (Isolated), 0.2 s or more
// (Overlapped), or unknown for windows under 0.4 s.
enum class TurnIsolation : std::uint8_t { Isolated, Overlapped, Unknown };

// One chunk file whose turns were read.
struct TrackFile {
  std::filesystem::path path;
  std::size_t position = 0;       // the chunk's place in the transcript's chunk list
  std::uint32_t chunk_index = 0;  // the chunk's index
  bool operator==(const TrackFile&) const = default;
};

struct TrackTurn {
  // Unit length, 256 values; none until embed_track_turns, and none for
  // turns too short or whose audio is unusable.
  std::optional<std::vector<float>> embedding;
  std::size_t file = 0;  // index into TrackAnalysis::files
  // The listening window; 0 and 0 when the isolation is unknown.
  std::uint32_t window_start_ms = 0;
  std::uint32_t window_ms = 0;
  TurnIsolation isolation = TurnIsolation::Unknown;
  std::uint32_t start_ms = 0;   // below end_ms always
  std::uint32_t end_ms = 0;
  std::uint32_t offset_ms = 0;  // the chunk's start on the session audio timeline
  bool operator==(const TrackTurn&) const = default;
};

struct TrackAnalysis {
  std::vector<TrackFile> files;  // in transcript order
  std::vector<TrackTurn> turns;  // file by file, each file's in time order
  TrackSide track = TrackSide::System;
  bool operator==(const TrackAnalysis&) const = default;
};

// The inputs both sides of one diarization share. The caller owns the
// transcript, the manifest and the live result and keeps them alive while
// the context lives.
struct DiarizeContext {
  std::filesystem::path folder;
  const transcript::SessionTranscript& transcript;
  const recording::SessionManifest& manifest;
  // The live pass's result for the system track, when the recording made one.
  const voiceprints::LiveDiarizeResult* live = nullptr;
  // Loaded by the first side that runs segmentation and reused by the
  // second; the caller drops it once both sides are analysed.
  std::optional<voiceprints::SegmentationModel> segmentation;
};

// The turns of one side. With a live result, the system side takes its
// turns and overlap regions per chunk (none recorded: the file without
// turns) and neither loads a model nor opens a file. Otherwise every chunk
// file of the side (side_chunk_audio) runs through segmentation in 10 s
// reads; a file that cannot be read (missing, not WAV, no held key opens
// it, not 16 kHz) is skipped with WARN "diarize: {path} unreadable ({why});
// its turns are skipped". Errors: Config "voiceprint model: {engine error}"
// when the segmentation model cannot be loaded or fails on a window.
DiarizeResult<TrackAnalysis> diarize_track(DiarizeContext& context, TrackSide track);

// Appends the file and its turns: spans rounded to whole milliseconds
// (clamped to the u32 range; a span whose rounded start is not before its
// rounded end is dropped), the window [start + 0.2 s, end − 0.2 s] for
// spans of 0.8 s or more and the whole span otherwise, and the window's
// isolation against the turn set's overlap regions. Spans and regions with
// a NaN bound mean nothing and are passed over.
void add_file_turns(TrackAnalysis& analysis, const std::filesystem::path& path, std::size_t position,
                    std::uint32_t chunk_index, std::uint32_t offset_ms, const voiceprints::TurnSet& turns);

// Embeds every turn of at least 500 ms over its first 8 s at most, taking
// the embedding from the cache when it holds the turn (chunk index, start,
// embedded length) and computing it otherwise (embed_span). A turn whose
// file index lies outside the file list is left without one. Returns how
// many embeddings came from the cache.
std::size_t embed_track_turns(TrackAnalysis& analysis, voiceprints::EmbeddingModel& model,
                              const voiceprints::TurnEmbeddingCache* cache);

// The speaker-count estimate over the turns' embeddings: over those of
// turns lasting 1 s or more when there are at least 8 of them, else over
// all.
std::uint32_t estimate_track_speakers(const std::vector<TrackTurn>& turns);

}  // namespace tavik::diarization
