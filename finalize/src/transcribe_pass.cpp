#include "tavik/finalize/transcribe_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/denoise/chunk_passes.h"
#include "tavik/finalize/archive_rehydrate.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/engine_choice.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/transcription_hints.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/speaker_carry.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::finalize {
namespace {

std::size_t segment_count(const transcript::SessionTranscript& document) {
  std::size_t count = 0;
  for (const auto& chunk : document.chunks) {
    for (const auto& track : chunk.tracks) count += track.segments.size();
  }
  return count;
}

// The transcript on disk has speech that an empty new result must not
// replace. A missing or unreadable file has none.
bool stored_transcript_has_speech(const std::filesystem::path& path) {
  auto stored = read_transcript_file(path);
  return stored && segment_count(*stored) > 0;
}

// The transcript a new pass replaces, with the session timeline its chunks
// lay on, when it names any speaker.
struct EarlierSpeakers {
  transcript::SessionTranscript document;
  transcript::ChunkOffsets offsets;
};

std::optional<EarlierSpeakers> earlier_speakers(const std::filesystem::path& folder) {
  const auto path = session_store::best_transcript_path(folder);
  if (!path) return std::nullopt;
  auto document = read_transcript_file(*path);
  if (!document) return std::nullopt;
  const bool named = std::ranges::any_of(document->chunks, [](const auto& chunk) {
    return std::ranges::any_of(chunk.tracks, [](const auto& track) {
      return std::ranges::any_of(track.segments, [](const auto& segment) { return segment.speaker_id.has_value(); });
    });
  });
  if (!named) return std::nullopt;
  return EarlierSpeakers{std::move(*document), session_chunk_offsets(folder)};
}

}  // namespace

std::vector<std::string> session_transcription_hints(const FinalizeContext& context, std::string_view manifest_text) {
  auto manifest = recording::parse_session_manifest(manifest_text);
  if (!manifest) return {};
  std::vector<std::string> names;
  for (const auto& attendee : manifest->attendees) names.push_back(attendee.display_name);
  std::vector<TagVocabulary> tags;
  if (context.load_tags) {
    if (auto loaded = context.load_tags()) tags = std::move(*loaded);
  }
  // Folded as the live start folds them: "API" and "api" are one hint.
  return build_recognition_hints(std::nullopt, names, tag_vocab_terms(tags, manifest->tag_ids));
}

FinalizeResult<void> write_wav_16k(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
  if (auto written = transcript::write_wav_file(path, samples, 16000); !written) {
    return std::unexpected(FinalizeError::io(fmt::format("write wav: {}", written.error().to_string())));
  }
  return {};
}

FinalizeResult<std::size_t> transcribe_chunks(const FinalizeContext& context, const TranscribeRequest& request,
                                              const ChunkProgress& progress) {
  const transcript::FinalizeCpuBracket section;
  const FinalizeSettings settings = context.current_settings();
  const std::filesystem::path folder = context.session_dir(request.session_id);
  if (!is_folder(folder)) {
    return std::unexpected(FinalizeError::session_not_found(request.session_id));
  }

  // Who spoke when, as the transcript this pass replaces says: a pass over
  // the same audio hears the same people, and the names they were given
  // stay with them. Read before the chunks are re-created from the archive,
  // which renumbers them.
  const std::optional<EarlierSpeakers> earlier = earlier_speakers(folder);

  // The echo-cancelled microphone files and any chunk audio re-created from
  // the archive are in place before the manifest that names them is read.
  if (auto echo = denoise::echo_cancel_session_chunks(folder); !echo) {
    TAVIK_LOG_WARN(log_target::PIPELINE, "AEC (pre-transcribe) for {}: {}", request.session_id,
                   echo.error().to_string());
  }
  if (auto rehydrated = rehydrate_chunks_from_archive(folder); !rehydrated) {
    TAVIK_LOG_WARN(log_target::PIPELINE, "rehydrate from opus for {}: {}", request.session_id,
                   rehydrated.error().display());
  }

  auto manifest_text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!manifest_text) return std::unexpected(FinalizeError::io(manifest_text.error().to_string()));
  const std::vector<std::string> hints = session_transcription_hints(context, *manifest_text);

  std::lock_guard gap_patch(gap_patch_lock());
  auto engine = TRY(select_batch_engine(context, settings, context.models_dir(), request.model, hints));
  const std::optional<std::string_view> language =
      settings.whisper_language ? std::optional<std::string_view>(*settings.whisper_language) : std::nullopt;
  auto document = transcribe_session(engine, folder, *manifest_text, language, request.resume, progress);
  engine.reset();
  if (!document) return std::unexpected(FinalizeError::provider(document.error().to_string()));

  const std::size_t count = segment_count(*document);
  if (earlier) {
    const std::size_t carried =
        transcript::carry_speakers(earlier->document, earlier->offsets, *document, session_chunk_offsets(folder));
    TAVIK_LOG_INFO(log_target::PIPELINE, "transcribe {}: {} of {} segment(s) keep the speakers of the transcript they replace",
                   request.session_id, carried, count);
  }
  {
    std::lock_guard folder_lock(session_folder_lock());
    const auto path = folder / "transcript.json";
    if (count == 0 && stored_transcript_has_speech(path)) {
      return std::unexpected(FinalizeError::config(
          "Transcription found no speech, so the transcript you have was kept. Check that the recording's audio is "
          "still on disk."));
    }
    TRY(write_transcript_file(path, *document));
  }
  remove_chunk_checkpoints(folder);
  TAVIK_LOG_DEBUG(log_target::PIPELINE, "transcribed {}: {} segment(s)", request.session_id, count);
  return count;
}

}  // namespace tavik::finalize
