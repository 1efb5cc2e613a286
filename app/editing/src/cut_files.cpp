/*
 * Works out what a cut keeps of the session and hands the shortened files to a CutCommit; the
 * session itself does not change until that commits. The steps build on each other: plan_cut gives
 * the manifest and plan, read_cut_audio and read_cut_transcripts load what must be divided, and
 * prepare_kept_session writes the shortened versions. The manifest, audio, transcripts and logs
 * are watched before they are read, so that commit() can refuse if one changes meanwhile. A
 * transcript that cannot be read stops the cut, while a log that cannot be trimmed is kept and
 * reported.
 */
#include "cut_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/finalize/dedup.h"
#include "tavik/json/json.h"
#include "tavik/recorder_services/telemetry_file.h"
#include "tavik/recording/manifest_timeline.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_files.h"
#include "tavik/transcript/segment_edit.h"

namespace tavik::editing {

namespace fs = std::filesystem;
using recording::ChunkManifest;
using recording::SessionManifest;
using transcript::SessionTranscript;

namespace {

// Saturates instead of wrapping: 4294967296 ms becomes 4294967295, where a plain cast would give 0
// and put the cut at the very start of the chunk.
std::uint32_t clamp_ms(std::uint64_t ms) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX)); }

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !fs::is_directory(path, error);
}

// Removes the chunks after the last kept one and clips that one's
// segments before the cut.
void clip_kept_transcript(SessionTranscript& document, std::uint32_t last_index, std::optional<std::uint32_t> cut_ms) {
  std::erase_if(document.chunks, [last_index](const auto& chunk) { return chunk.chunk_index > last_index; });
  // No value means the cut lies between two chunks, so the last kept one stays whole.
  if (!cut_ms) return;
  for (auto& chunk : document.chunks) {
    // cut_ms counts from the start of the last kept chunk, so it must not be applied to earlier
    // ones.
    if (chunk.chunk_index != last_index) continue;
    for (auto& track : chunk.tracks) {
      std::erase_if(track.segments, [&](transcript::Segment& segment) {
        return !transcript::truncate_segment_at(segment, *cut_ms);
      });
    }
  }
}

// Decides by the start alone: with a kept end of 60000, a line starting at 59000 stays even if its
// speech runs on, and one starting at 60000 goes. A line that does not parse, or has no unsigned
// start_ms, is kept.
bool starts_at_or_after(const std::string& line, std::uint64_t kept_end_ms) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return false;
  const json::Value* start = value->find("start_ms");
  return start != nullptr && start->type() == json::ValueType::UInt && start->as_u64() >= kept_end_ms;
}

// Failures here do not fail the cut: the log stays as it was and its name goes into the outcome
// for the caller.
void trim_logs(CutCommit& commit, const fs::path& folder, std::uint64_t kept_end_ms, KeptOutcome& outcome) {
  const auto kept_whole = [&outcome](const char* name, const std::string& why) {
    TAVIK_LOG_WARN(LOG_TARGET, "trim: {} kept whole: {}", name, why);
    outcome.untrimmed_logs.emplace_back(name);
  };
  const fs::path telemetry = folder / "telemetry.jsonl";
  commit.watch(telemetry);
  if (auto lines = recorder_services::telemetry_lines_cut_at(folder, kept_end_ms); !lines) {
    // Success without lines means there is nothing to replace, so the file is left alone.
    kept_whole("telemetry.jsonl", lines.error().to_string());
  } else if (*lines) {
    if (auto replaced = commit.replace_lines(telemetry, **lines); !replaced) {
      kept_whole("telemetry.jsonl", replaced.error().text());
    }
  }

  const fs::path live = folder / "live_transcript.jsonl";
  commit.watch(live);
  auto lines = session_store::read_session_file_lines(live);
  if (!lines) {
    // A session without a live transcript is normal and is not reported as untrimmed.
    if (!lines.error().is(std::errc::no_such_file_or_directory)) kept_whole("live_transcript.jsonl", lines.error().to_string());
    return;
  }
  std::erase_if(*lines, [kept_end_ms](const std::string& line) { return starts_at_or_after(line, kept_end_ms); });
  if (auto replaced = commit.replace_lines(live, *lines); !replaced) {
    kept_whole("live_transcript.jsonl", replaced.error().text());
  }
}

}  // namespace

// The manifest is stamped before it is loaded, so an edit between the two is caught at commit. The
// point and the paths are checked before any audio is read or any file prepared.
EditResult<PlannedCut> plan_cut(CutCommit& commit, const fs::path& folder, std::string_view session_id,
                                std::uint64_t cut_ms) {
  commit.watch(folder / "manifest.json");
  PlannedCut planned{.loaded = TRY(load_manifest_for_cut(folder, session_id)), .plan = {}};
  planned.plan = TRY(validate_cut_point(planned.loaded, cut_ms));
  TRY(check_cut_paths(folder, planned.loaded, planned.plan));
  return planned;
}

EditResult<std::vector<TrackCut>> read_cut_audio(CutCommit& commit, const fs::path& folder,
                                                 const SessionManifest& loaded, const CutPlan& plan) {
  // A cut between chunks divides no file, so the empty list is a success.
  if (!plan.cuts_audio()) return std::vector<TrackCut>{};
  // Missing tracks are watched too; one that appears before the commit refuses the cut.
  for (const fs::path& relative : chunk_wav_paths(plan.keep.back())) commit.watch(folder / relative);
  return cut_chunk_audio(folder, plan.keep.back(), plan.offset_ms, cut_rate(loaded));
}

// Slot i belongs to TRANSCRIPT_FILES[i]. A missing file and a text that does not parse both leave
// the slot empty; any other read error refuses the cut.
EditResult<CutTranscripts> read_cut_transcripts(CutCommit& commit, const fs::path& folder) {
  CutTranscripts transcripts;
  for (std::size_t i = 0; i < transcripts.size(); ++i) {
    const fs::path path = folder / TRANSCRIPT_FILES[i];
    commit.watch(path);
    auto text = sealfile::read_session_file_text(path);
    if (!text) {
      if (text.error().is(std::errc::no_such_file_or_directory)) continue;
      // Cutting past a transcript that cannot be read now would leave it
      // describing audio that is no longer there.
      return std::unexpected(AppError::io(fmt::format("read {}: {}", path.string(), text.error().to_string())));
    }
    auto document = transcript::parse_session_transcript(*text);
    if (document) transcripts[i] = std::move(*document);
  }
  return transcripts;
}

// Goes by the file's presence, not by whether it parsed: when the second file exists but its slot
// is empty, the result is empty even if the first one is filled. The reference points into
// `transcripts`, which must outlive it.
const std::optional<SessionTranscript>& best_transcript(const fs::path& folder, const CutTranscripts& transcripts) {
  return is_file(folder / TRANSCRIPT_FILES[1]) ? transcripts[1] : transcripts[0];
}

void shorten_kept_chunk(ChunkManifest& chunk, std::uint64_t offset_ms, std::uint32_t rate) {
  // Rounded up, so the whole seconds cover all kept audio: 12345 ms gives 13344 / 1000 = 13, while
  // 12000 ms gives 12999 / 1000 = 12.
  const std::uint64_t seconds = (offset_ms + 999) / 1000;
  chunk.duration_seconds = seconds;
  chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + static_cast<std::int64_t>(seconds);
  const std::uint64_t head = samples_before(offset_ms, rate);
  for (std::optional<std::uint64_t>* count : {&chunk.mic_samples, &chunk.system_samples, &chunk.audio_samples}) {
    // The sample counts follow the exact offset, not the rounded seconds: 12345 ms at 16000 Hz is
    // 197520. A track that ended earlier keeps its smaller count, and an unset count stays unset.
    if (*count) **count = std::min(**count, head);
  }
}

EditResult<KeptOutcome> prepare_kept_session(CutCommit& commit, const fs::path& folder, const SessionManifest& loaded,
                                             const CutPlan& plan, const std::vector<TrackCut>& cuts,
                                             CutTranscripts transcripts) {
  SessionManifest manifest = loaded;
  manifest.chunks = plan.keep;
  // Refers into manifest.chunks, so it must come after the assignment above, and the plan must
  // keep at least one chunk.
  ChunkManifest& last = manifest.chunks.back();
  const std::uint32_t rate = cut_rate(loaded);
  if (plan.cuts_audio()) shorten_kept_chunk(last, plan.offset_ms, rate);
  const std::int64_t last_end = last.ended_at_unix_seconds.value_or(last.started_at_unix_seconds);
  for (recording::RecordingSegment& segment : manifest.recording_segments) {
    // With 4 as the last kept index, a segment over chunks 3 to 7 now ends at 4, and one over 0 to
    // 2 keeps its end. A segment still open is closed here as well. One that began at chunk 6 is
    // also set to 4, but is erased after the loop by its first index.
    if (!segment.last_chunk_index || *segment.last_chunk_index > last.index) segment.last_chunk_index = last.index;
    if (!segment.stopped_at_unix_seconds || *segment.stopped_at_unix_seconds > last_end) {
      segment.stopped_at_unix_seconds = last_end;
    }
  }
  std::erase_if(manifest.recording_segments, [&last](const auto& segment) { return segment.first_chunk_index > last.index; });
  auto encoded = recording::encode_manifest(manifest);
  if (!encoded) return std::unexpected(AppError::config(encoded.error().to_string()));
  TRY(commit.replace_text(folder / "manifest.json", *encoded));

  const std::optional<std::uint32_t> cut_ms =
      plan.cuts_audio() ? std::optional(clamp_ms(plan.offset_ms)) : std::nullopt;
  for (std::size_t i = 0; i < transcripts.size(); ++i) {
    if (!transcripts[i]) continue;
    // Clips the document in place, so the transcript.md made below ends at the same point as the
    // JSON.
    clip_kept_transcript(*transcripts[i], last.index, cut_ms);
    auto text = transcript::serialize_session_transcript(*transcripts[i]);
    if (!text) return std::unexpected(AppError::config(text.error().to_string()));
    TRY(commit.replace_text(folder / TRANSCRIPT_FILES[i], *text));
  }
  // transcript.md follows the best transcript; without one it goes, since
  // it would still describe the whole recording.
  const std::optional<SessionTranscript>& best = best_transcript(folder, transcripts);
  if (best) {
    TRY(commit.replace_text(folder / "transcript.md", finalize::transcript_markdown_for(manifest, *best)));
  } else {
    commit.remove(folder / "transcript.md");
  }

  KeptOutcome outcome;
  // Measured on the shortened manifest and rounded down to whole seconds.
  outcome.duration_seconds = recording::manifest_duration_ms(manifest) / 1000;
  // The logs are compared with kept_end_ms, not with the offset inside the chunk that clips the
  // transcripts.
  trim_logs(commit, folder, plan.kept_end_ms, outcome);

  // Only the part before the cut is written. Tracks that are missing or end before the cut are not
  // in `cuts` and stay as they are. The rate must be the one the cut index was computed with; both
  // come from cut_rate(loaded).
  for (const TrackCut& cut : cuts) TRY(commit.replace_wav(folder / cut.relative, cut.head(), rate));

  // Whatever describes the whole recording goes, an edited summary too: it
  // is made again from the shortened session.
  for (const char* name : {"live_speakers.system.json", "live_speakers.mic.json", "summary.json", "summary.md",
                           "chapters.json", "chapters.skipped.json", "meeting.opus"}) {
    // Only noted here; the commit moves them aside first, so a failed cut can put them back.
    commit.remove(folder / name);
  }
  return outcome;
}

}  // namespace tavik::editing
