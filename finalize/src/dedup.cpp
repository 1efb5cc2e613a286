#include "tavik/finalize/dedup.h"

#include <fmt/format.h>

#include "file_checks.h"
#include "gate_metrics.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/live_pipeline/speech_levels.h"
#include "tavik/recording/manifest_files.h"
#include "tavik/recording/manifest_probe.h"
#include "tavik/recording/manifest_timeline.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/transcript/cross_track_dedup.h"
#include "tavik/transcript/digital_silence.h"
#include "tavik/transcript/energy_gate.h"
#include "tavik/transcript/hallucination.h"
#include "tavik/transcript/profanity.h"
#include "tavik/transcript/segment_levels.h"
#include "unix_time.h"

namespace tavik::finalize {
namespace {

// The options every dedup run hands to the cross-track pass.
constexpr transcript::DedupConfig DEDUP_OPTIONS{0.6f, -35.0f, -35.0f, 500, true};

void mask_profanity_everywhere(transcript::SessionTranscript& document) {
  for (auto& chunk : document.chunks) {
    for (auto& track : chunk.tracks) {
      for (auto& segment : track.segments) {
        segment.text = transcript::mask_profanity(segment.text);
        for (auto& word : segment.words) word.text = transcript::mask_profanity(word.text);
      }
    }
  }
}

std::string level_text(const std::optional<float>& dbfs) { return dbfs ? fmt::format("{:.1f}", *dbfs) : "none"; }

// Learns the microphone's speech level from this session when the manifest
// names the microphone and its voice processing is known, and the gate
// measured both a threshold and a speech level. A failure never fails the
// dedup.
void record_speech_level(const FinalizeContext& context, std::string_view session_id,
                         const recording::CaptureFacts& facts, const transcript::EnergyGateStats& gate) {
  if (!facts.mic_description || facts.voice_processing == recording::VoiceProcessing::MixedOrUnknown ||
      !gate.threshold_dbfs || !gate.speech_dbfs) {
    return;
  }
  recording::LevelSample sample;
  sample.at_unix = static_cast<std::int64_t>(unix_seconds_now());
  sample.session_id = std::string(session_id);
  sample.source = recording::LevelSource::Meeting;
  sample.speech_dbfs = *gate.speech_dbfs;
  sample.residue_dbfs = gate.residue_dbfs;
  sample.voice_processed = facts.voice_processing == recording::VoiceProcessing::AllOn;
  auto saved = live_pipeline::update_speech_levels(context.profile_dir, [&](live_pipeline::SpeechLevels& levels) {
    return live_pipeline::record_level_sample(levels, *facts.mic_description, sample);
  });
  if (!saved) TAVIK_LOG_WARN(log_target::PIPELINE, "speech_levels save failed: {}", saved.error().to_string());
}

}  // namespace

transcript::ChunkOffsets session_chunk_offsets(const std::filesystem::path& session_dir) {
  transcript::ChunkOffsets offsets;
  auto session = recording::read_manifest(session_dir);
  if (!session) return offsets;
  for (const auto& [index, start_ms] : recording::audio_timeline_offsets(session->manifest)) offsets[index] = start_ms;
  return offsets;
}

transcript::SpeakerLabels session_speaker_names(const std::filesystem::path& session_dir) {
  transcript::SpeakerLabels names;
  auto session = recording::read_manifest(session_dir);
  if (!session) return names;
  for (auto& [cluster, name] : recording::speaker_names_by_cluster(session->manifest)) names[cluster] = name;
  return names;
}

FinalizeResult<void> write_transcript_md(const std::filesystem::path& session_dir, std::string_view markdown) {
  if (auto written = sealfile::write_session_file(session_dir / "transcript.md", markdown); !written) {
    return std::unexpected(FinalizeError::io(written.error().to_string()));
  }
  return {};
}

std::string transcript_markdown_for(const recording::SessionManifest& manifest,
                                    const transcript::SessionTranscript& document) {
  transcript::ChunkOffsets offsets;
  for (const auto& [index, start_ms] : recording::audio_timeline_offsets(manifest)) offsets[index] = start_ms;
  transcript::SpeakerLabels names;
  for (auto& [cluster, name] : recording::speaker_names_by_cluster(manifest)) names[cluster] = name;
  return transcript::render_transcript_markdown(document, offsets, names);
}

FinalizeResult<void> render_transcript_md(const std::filesystem::path& session_dir,
                                          const transcript::SessionTranscript& document) {
  // The names read and the file written in one hold: a rename rendering
  // meanwhile can never be overwritten by the names as they were before it.
  const auto lock = lock_session_transcript(session_dir);
  // A manifest that cannot be read renders with no offsets and no names.
  auto session = recording::read_manifest(session_dir);
  return write_transcript_md(
      session_dir, transcript_markdown_for(session ? session->manifest : recording::SessionManifest{}, document));
}

FinalizeResult<void> rerender_transcript_md(const FinalizeContext& context, std::string_view session_id) {
  const std::filesystem::path folder = context.session_dir(session_id);
  if (!is_folder(folder)) return std::unexpected(FinalizeError::session_not_found(std::string(session_id)));
  const std::filesystem::path dedup = folder / "transcript.dedup.json";
  // From the read to the write: a transcript replaced meanwhile is rendered
  // by its own writer, after this.
  const auto lock = lock_session_transcript(folder);
  const transcript::SessionTranscript document =
      TRY(read_transcript_file(is_file(dedup) ? dedup : folder / "transcript.json"));
  return render_transcript_md(folder, document);
}

FinalizeResult<DedupCounts> dedup_transcript(const FinalizeContext& context, std::string_view session_id) {
  const std::filesystem::path folder = context.session_dir(session_id);
  if (!is_folder(folder)) return std::unexpected(FinalizeError::session_not_found(std::string(session_id)));

  transcript::SessionTranscript document = TRY(read_transcript_file(folder / "transcript.json"));
  mask_profanity_everywhere(document);
  const bool debug_metrics = context.current_settings().debug_metrics;
  const recording::CaptureFacts facts = recording::probe_manifest(folder);

  // First, so that words over silence neither break up nor join the runs
  // and partners the later rules look at.
  if (const std::size_t dropped = transcript::drop_segments_over_digital_silence(document, folder); dropped > 0) {
    TAVIK_LOG_INFO(log_target::PIPELINE, "digital silence filter for {}: dropped {} segment(s)", session_id, dropped);
  }
  // Of lines alike, the one over the track's own speech stays, not one over room noise.
  const auto levels = [&folder](const transcript::TrackTranscript& track) {
    return transcript::track_segment_levels(track, folder);
  };
  if (const std::size_t dropped = transcript::filter_transcript_hallucinations(document, levels); dropped > 0) {
    TAVIK_LOG_INFO(log_target::PIPELINE, "hallucination filter for {}: dropped {} segment(s)", session_id, dropped);
  }
  const bool apply = facts.single_local_speaker;
  const transcript::EnergyGateReport gate = transcript::apply_energy_gate(document, folder, apply);
  TAVIK_LOG_INFO(log_target::PIPELINE,
                 "energy gate for {}: speech={} residue={} threshold={} ({} speech / {} residue windows), apply={}, "
                 "dropped {}",
                 session_id, level_text(gate.stats.speech_dbfs), level_text(gate.stats.residue_dbfs),
                 level_text(gate.stats.threshold_dbfs), gate.stats.speech_windows, gate.stats.residue_windows, apply,
                 gate.dropped);
  if (!gate.stats.threshold_dbfs) {
    // Once per session's dedup: why the gate could set no threshold and so dropped nothing.
    TAVIK_LOG_INFO(log_target::PIPELINE, "energy gate for {}: no threshold, so nothing was gated: {}", session_id,
                   gate.no_threshold);
  }
  record_speech_level(context, session_id, facts, gate.stats);
  write_gate_metrics(folder, debug_metrics, gate, apply);

  auto deduplicated = transcript::dedup_tracks(document, folder, DEDUP_OPTIONS);
  if (!deduplicated) return std::unexpected(FinalizeError::transcript(deduplicated.error().to_string()));
  // transcript.md first: transcript.dedup.json marks the dedup as done, so
  // a run cut short between the two writes is redone whole next time
  // instead of leaving an old transcript.md behind a new dedup file.
  TRY(render_transcript_md(folder, deduplicated->transcript));
  TRY(write_transcript_file(folder / "transcript.dedup.json", deduplicated->transcript));
  return DedupCounts{deduplicated->segments_dropped, deduplicated->segments_kept};
}

FinalizeResult<DedupCounts> dedup_session(const FinalizeContext& context, std::string_view session_id) {
  return run_background_job([&] { return dedup_transcript(context, session_id); });
}

}  // namespace tavik::finalize
