/*
 * Collects the listenable turns of one cluster from a session's stored transcript, along with the
 * times at which other speakers talk. The manifest names the audio files, places each chunk on the
 * session timeline and may limit the cluster to sample windows; the transcript says who speaks
 * when. Turns, windows and other speakers are compared in session time, while audio is read with
 * times relative to its chunk file.
 */
#include "tavik/diarization/cluster_turns.h"

#include <algorithm>
#include <optional>

#include "audio_units.h"
#include "tavik/base/try.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/session_readers.h"
#include "tavik/diarization/voiced_span.h"
#include "tavik/recording/manifest_timeline.h"

namespace tavik::diarization {

namespace {

constexpr std::uint32_t MIN_USABLE_MS = 200;

using Window = std::pair<std::uint32_t, std::uint32_t>;

// The manifest's name for a track's chunk file, or none when it names none.
std::optional<std::filesystem::path> track_file_name(const recording::ChunkManifest& chunk,
                                                     transcript::TrackKind kind) {
  switch (kind) {
    case transcript::TrackKind::MicAec: return chunk.mic_aec_wav_relative;
    case transcript::TrackKind::Mic: return chunk.mic_wav_relative;
    case transcript::TrackKind::System: return chunk.system_wav_relative;
  }
  return std::nullopt;
}

// The part of [s, e] the cluster's windows allow: the whole segment without
// windows; else the window meeting it longest (200 ms at least; the later
// on equal overlaps), cut to the segment.
std::optional<Window> usable_window(std::uint32_t s, std::uint32_t e, const std::vector<Window>* windows) {
  if (windows == nullptr) return Window{s, e};
  const Window* held = nullptr;
  std::uint32_t held_overlap = 0;
  // For a segment from 1000 to 5000 and windows 0 to 2000 and 3000 to 6000, the overlaps are 1000
  // and 2000 ms, so the second window wins and 3000 to 5000 is returned.
  for (const Window& window : *windows) {
    const auto [ws, we] = window;
    if (!(we > s && ws < e)) continue;
    const std::uint32_t overlap = saturating_sub(std::min(e, we), std::max(s, ws));
    if (overlap < MIN_USABLE_MS) continue;
    if (held == nullptr || overlap >= held_overlap) {
      held = &window;
      held_overlap = overlap;
    }
  }
  if (held == nullptr) return std::nullopt;
  return Window{std::max(s, held->first), std::min(e, held->second)};
}

}  // namespace

DiarizeResult<ClusterTurns> collect_cluster_turns(const std::filesystem::path& session_folder,
                                                  std::uint32_t cluster_id) {
  const recording::SessionManifest manifest = TRY(read_session_manifest_document(session_folder));
  const transcript::SessionTranscript document =
      TRY(read_session_transcript_document(speaker_transcript_path(session_folder)));
  const auto offsets = recording::audio_timeline_offsets(manifest);

  const std::vector<Window>* windows = nullptr;
  const auto spans = std::find_if(manifest.cluster_sample_spans.begin(), manifest.cluster_sample_spans.end(),
                                  [&](const recording::ClusterSampleSpan& entry) { return entry.cluster_id == cluster_id; });
  // An entry with an empty window list counts as no entry: the pointer stays null and whole
  // segments are usable. It points into the manifest, which must outlive the loop below.
  if (spans != manifest.cluster_sample_spans.end() && !spans->windows.empty()) windows = &spans->windows;

  ClusterTurns out;
  for (const transcript::ChunkTranscript& chunk : document.chunks) {
    const auto entry = std::find_if(manifest.chunks.begin(), manifest.chunks.end(),
                                    [&](const recording::ChunkManifest& c) { return c.index == chunk.chunk_index; });
    if (entry == manifest.chunks.end()) continue;
    const auto found_offset = offsets.find(chunk.chunk_index);
    const std::uint32_t offset = found_offset == offsets.end() ? 0 : found_offset->second;
    for (const transcript::TrackTranscript& track : chunk.tracks) {
      const std::optional<std::filesystem::path> name = track_file_name(*entry, track.track);
      const std::optional<std::filesystem::path> path = name ? session_audio_file(session_folder, *name) : std::nullopt;
      if (!path) continue;
      // Measured once per file, shared by its segments and kept in each turn, so that later reads
      // of the same audio use the same gate.
      const float gate = wav_speech_floor(*path);
      for (const transcript::Segment& segment : track.segments) {
        if (!segment.speaker_id) continue;
        // Segment times count from the start of the chunk; the offset moves them to session time.
        const std::uint32_t s = saturating_add(segment.start_ms, offset);
        const std::uint32_t e = saturating_add(segment.end_ms, offset);
        if (*segment.speaker_id != cluster_id) {
          // Other speakers are kept at full length, without the window and voice tests, for
          // build_cluster_clip to judge isolation against.
          out.others.push_back({s, e});
          continue;
        }
        const std::optional<Window> window = usable_window(s, e, windows);
        if (!window) continue;
        const std::uint32_t usable_ms = saturating_sub(window->second, window->first);
        // With windows, usable_window has already enforced this minimum. The test matters for
        // whole segments, and it also drops one whose end is not after its start, as the
        // saturating difference is then 0.
        if (usable_ms < MIN_USABLE_MS) continue;
        // Back to file time: a window starting at 62000 in a chunk with offset 60000 begins 2000
        // ms into the file.
        const std::uint32_t file_offset_ms = saturating_sub(window->first, offset);
        const std::optional<VoicedAudio> voiced = voiced_span_audio(*path, file_offset_ms, usable_ms, gate);
        if (!voiced) continue;
        const auto voiced_ms = static_cast<std::uint32_t>(voiced->samples.size() * 1000 / 16000);
        // A long window may still be mostly silence: 2400 voiced samples are 150 ms, too few to
        // keep.
        if (voiced_ms < MIN_USABLE_MS) continue;
        out.turns.push_back({.wav_path = *path,
                             .text = segment.text,
                             .file_offset_ms = file_offset_ms,
                             .start_ms = window->first,
                             .usable_ms = usable_ms,
                             .voiced_ms = voiced_ms,
                             .loudness = voiced->rms,
                             .speech_gate = gate});
      }
    }
  }
  return out;
}

}  // namespace tavik::diarization
