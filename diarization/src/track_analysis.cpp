/*
 * Produces the speaker turns of one track, file by file, each with a verdict on whether others
 * talk over it. diarize_track lists the audio files of the side, then either takes over the turns
 * of a live result or runs each file through the segmentation model. Both ways end in
 * add_file_turns, which converts seconds to milliseconds and appends to the same TrackAnalysis. A
 * turn refers to its file by index into analysis.files, so the order of that list must not change
 * afterwards.
 */
#include "tavik/diarization/track_analysis.h"

#include <cmath>

#include "chunk_wav_reader.h"
#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/diarization/session_readers.h"
#include "tavik/diarization/transcript_speakers.h"
#include "tavik/voiceprints/segmentation.h"

namespace tavik::diarization {

namespace {

// At 16000 samples per second this is 10 seconds of audio per read, which bounds the memory used
// for long files.
constexpr std::size_t READ_FRAMES = 160000;
constexpr double SAMPLE_RATE_HZ = 16000.0;
// A window shorter than this has unknown isolation; spans this much longer
// than it lose EDGE_S at each end to keep the turn's boundaries out.
constexpr double MIN_WINDOW_S = 0.4;
constexpr double EDGE_S = 0.2;
constexpr double OVERLAP_LIMIT_S = 0.2;

// Seconds to whole milliseconds, rounded half away from zero and clamped to
// the u32 range.
std::uint32_t whole_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negated comparison so that NaN gives 0 as well; a NaN would pass a plain ms <=
  // 0.0 test.
  if (!(ms > 0.0)) return 0;
  // Converting a double beyond the u32 range is undefined behaviour, so the clamp must come before
  // the cast.
  if (ms >= 4294967295.0) return 0xFFFFFFFFU;
  return static_cast<std::uint32_t>(ms);
}

TrackAnalysis live_analysis(const std::vector<ChunkAudioSource>& sources, const voiceprints::LiveDiarizeResult& live) {
  TrackAnalysis analysis;
  analysis.track = TrackSide::System;
  for (const ChunkAudioSource& source : sources) {
    voiceprints::TurnSet turns;
    if (const auto found = live.system_turns.find(source.chunk_index); found != live.system_turns.end()) {
      turns.turns = found->second;
    }
    if (const auto found = live.system_overlaps.find(source.chunk_index); found != live.system_overlaps.end()) {
      turns.overlaps = found->second;
    }
    // Called even when the live result has nothing for this chunk, so the file is still listed,
    // just without turns.
    add_file_turns(analysis, source.path, source.position, source.chunk_index, source.offset_ms, turns);
  }
  return analysis;
}

// The turns of one file through segmentation; nothing when the file cannot
// be read (logged).
DiarizeResult<std::optional<voiceprints::TurnSet>> segment_file(const std::filesystem::path& path,
                                                                voiceprints::SegmentationModel& model,
                                                                std::vector<float>& buffer) {
  auto reader = ChunkWavReader::open(path);
  if (!reader) {
    TAVIK_LOG_WARN(LOG_TARGET, "diarize: {} unreadable ({}); its turns are skipped", base::utf8_lossy(path.native()),
                   reader.error());
    // A success that holds nothing tells the caller to skip this file and go on; model failures
    // below are returned as errors and end the whole track.
    return std::optional<voiceprints::TurnSet>{};
  }
  const double duration_s = static_cast<double>(reader->frames()) / SAMPLE_RATE_HZ;
  voiceprints::SegmentationStream stream = voiceprints::new_segmentation_stream(1.0f);
  while (true) {
    reader->read(READ_FRAMES, buffer);
    // An empty buffer after a read marks the end of the audio.
    if (buffer.empty()) break;
    if (auto pushed = voiceprints::segmentation_push(stream, model, buffer); !pushed) {
      return std::unexpected(voiceprint_model_error(pushed.error()));
    }
  }
  auto turns = voiceprints::segmentation_finish(std::move(stream), model, duration_s);
  if (!turns) return std::unexpected(voiceprint_model_error(turns.error()));
  return std::optional<voiceprints::TurnSet>(std::move(*turns));
}

}  // namespace

std::string_view track_side_name(TrackSide side) { return side == TrackSide::Mic ? "Mic" : "System"; }

DiarizeResult<TrackAnalysis> diarize_track(DiarizeContext& context, TrackSide track) {
  const bool mic_side = track == TrackSide::Mic;
  const std::vector<ChunkAudioSource> sources =
      side_chunk_audio(context.transcript.chunks, context.manifest, context.folder, mic_side);
  // Live results cover the system side only. Returning here also avoids loading the segmentation
  // model.
  if (context.live != nullptr && track == TrackSide::System) return live_analysis(sources, *context.live);

  // The model is kept in the context, so a second track analysed with the same context reuses it.
  if (!context.segmentation) {
    auto model = voiceprints::load_segmentation_model();
    if (!model) return std::unexpected(voiceprint_model_error(model.error()));
    context.segmentation.emplace(std::move(*model));
  }
  TrackAnalysis analysis;
  analysis.track = track;
  std::vector<float> buffer;
  buffer.reserve(READ_FRAMES);
  for (const ChunkAudioSource& source : sources) {
    auto turns = segment_file(source.path, *context.segmentation, buffer);
    if (!turns) return std::unexpected(std::move(turns).error());
    if (!*turns) continue;
    add_file_turns(analysis, source.path, source.position, source.chunk_index, source.offset_ms, **turns);
  }
  return analysis;
}

void add_file_turns(TrackAnalysis& analysis, const std::filesystem::path& path, std::size_t position,
                    std::uint32_t chunk_index, std::uint32_t offset_ms, const voiceprints::TurnSet& turns) {
  // Taken before the push_back below, so it is the index that the new entry will have.
  const std::size_t file = analysis.files.size();
  analysis.files.push_back({.path = path, .position = position, .chunk_index = chunk_index});
  for (const voiceprints::TurnSpan& span : turns.turns) {
    // A span without a number for a bound says nowhere; it is dropped.
    if (std::isnan(span.start_s) || std::isnan(span.end_s)) continue;
    const std::uint32_t start_ms = whole_ms(span.start_s);
    const std::uint32_t end_ms = whole_ms(span.end_s);
    // Compared after rounding: a span from 1.0001 s to 1.0004 s becomes 1000 to 1000 and is
    // dropped as empty.
    if (start_ms >= end_ms) continue;
    double window_start = span.start_s;
    double window_end = span.end_s;
    // The window is trimmed only if enough remains. A span from 2.0 s to 3.0 s gets the window 2.2
    // to 2.8, while one of 0.7 s would shrink to 0.3 and therefore stays whole.
    if (span.end_s - span.start_s - 2.0 * EDGE_S >= MIN_WINDOW_S) {
      window_start = span.start_s + EDGE_S;
      window_end = span.end_s - EDGE_S;
    }
    TrackTurn turn;
    turn.file = file;
    turn.start_ms = start_ms;
    turn.end_ms = end_ms;
    turn.offset_ms = offset_ms;
    const double window_length = window_end - window_start;
    // Turns with a shorter window are still added, but keep the default isolation and window
    // values of TrackTurn.
    if (window_length >= MIN_WINDOW_S) {
      double overlap = 0.0;
      for (const voiceprints::TurnSpan& region : turns.overlaps) {
        if (std::isnan(region.start_s) || std::isnan(region.end_s)) continue;
        // A region that misses the window gives a negative difference; the clamp to 0 keeps it
        // from cancelling real overlap.
        overlap += std::max(0.0, std::min(window_end, region.end_s) - std::max(window_start, region.start_s));
      }
      // For the window 2.2 to 2.8, a region starting at 2.7 and running past the end overlaps by
      // 0.1 s and leaves the turn Isolated; one starting at 2.5 overlaps by 0.3 s and makes it
      // Overlapped.
      turn.isolation = overlap < OVERLAP_LIMIT_S ? TurnIsolation::Isolated : TurnIsolation::Overlapped;
      turn.window_start_ms = whole_ms(window_start);
      turn.window_ms = whole_ms(window_length);
    }
    analysis.turns.push_back(std::move(turn));
  }
}

}  // namespace tavik::diarization
