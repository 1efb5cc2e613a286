/*
 * Turns the lines written during a recording into the session's transcript, so that a full
 * transcription pass can be skipped. The live file is read first, then judged twice: too much time
 * without text, or too many mic lines that repeat system text, and the function returns nothing.
 * If both checks pass, the segments are built and transcript.json is written. The caller gets back
 * the uncovered gaps and the chunk layout, which gap_patch_transcript takes to fill the holes.
 */
#include "tavik/finalize/live_promotion.h"

#include <algorithm>
#include <limits>

#include "log_targets.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/base/log.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/recording/manifest_timeline.h"
#include "tavik/transcript/live_promotion.h"
#include "unix_time.h"

namespace tavik::finalize {
namespace {

// Windows per chunk of the echo-direction figure in the quality line.
constexpr unsigned QUALITY_WINDOWS = 12;

transcript::PromoteLine promote_line(const recording::LiveTranscriptLine& line) {
  transcript::PromoteLine out;
  out.text = line.text;
  for (const auto& word : line.words) out.words.push_back({word.text, word.start_ms, word.end_ms});
  out.start_ms = line.start_ms;
  out.end_ms = line.end_ms;
  out.track =
      line.track == recording::LiveTrack::Mic ? transcript::PromoteTrack::Mic : transcript::PromoteTrack::System;
  return out;
}

// Takes the longer of the recorded audio and the last line's end: 600000 ms of audio with a line
// ending at 601200 gives 601200. The sum runs in 64 bits and is capped before narrowing.
std::uint32_t session_length_ms(const recording::SessionManifest& manifest,
                                const std::vector<transcript::PromoteLine>& lines) {
  std::uint64_t audio_ms = 0;
  for (const auto& placement : recording::chunk_audio_offsets(manifest)) audio_ms += placement.length_ms;
  std::uint32_t total = static_cast<std::uint32_t>(std::min<std::uint64_t>(audio_ms, UINT32_MAX));
  for (const auto& line : lines) total = std::max(total, line.end_ms);
  return total;
}

}  // namespace

// The order is part of the result: slice_gaps_by_chunk ends each span at the next one's offset. A
// chunk with no known offset is placed at 0 and so sorts to the front.
std::vector<ChunkSpan> chunk_spans(const recording::SessionManifest& manifest) {
  const auto offsets = recording::mic_timeline_offsets(manifest);
  std::vector<ChunkSpan> spans;
  for (const auto& chunk : manifest.chunks) {
    ChunkSpan span;
    span.chunk_index = chunk.index;
    const auto offset = offsets.find(chunk.index);
    span.offset_ms = offset == offsets.end() ? 0 : offset->second;
    // The mic_aec file wins when there is one, and mic_track has to name the same choice.
    span.mic_wav = chunk.mic_aec_wav_relative.value_or(chunk.mic_wav_relative);
    span.mic_track = chunk.mic_aec_wav_relative ? transcript::TrackKind::MicAec : transcript::TrackKind::Mic;
    span.system_wav = chunk.system_wav_relative;
    span.mic_host_ns = chunk.mic_host_ns;
    span.system_host_ns = chunk.system_host_ns;
    span.mic_samples = chunk.mic_samples;
    span.system_samples = chunk.system_samples;
    spans.push_back(std::move(span));
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const ChunkSpan& a, const ChunkSpan& b) { return a.offset_ms < b.offset_ms; });
  return spans;
}

std::optional<LivePromotion> promote_live_transcript(const std::filesystem::path& session_dir,
                                                     const recording::SessionManifest& manifest,
                                                     std::string_view session_id) {
  auto lines = live_pipeline::read_live_transcript_lines(session_dir / "live_transcript.jsonl");
  if (!lines) return std::nullopt;
  std::vector<transcript::PromoteLine> finals;
  // Lines not marked final are left out, so time that only they cover shows up as uncovered.
  for (const auto& line : *lines) {
    if (line.final) finals.push_back(promote_line(line));
  }
  if (finals.empty() || manifest.chunks.empty()) return std::nullopt;

  LivePromotion promotion;
  promotion.spans = chunk_spans(manifest);
  const std::uint32_t total_ms = session_length_ms(manifest, finals);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
  for (const auto& line : finals) covered.emplace_back(line.start_ms, line.end_ms);
  promotion.gaps = transcript::find_coverage_gaps(std::move(covered), total_ms, MIN_GAP_MS);

  if (!promotion.gaps.empty()) {
    std::uint64_t gap_ms = 0;
    for (const auto& gap : promotion.gaps) gap_ms += gap.end_ms - gap.start_ms;
    // Half or more uncovered is too much. Doubling the gap avoids rounding: of 600000 ms, 300000
    // is refused and 299999 still passes. A length of 0 is refused whenever there is a gap.
    if (total_ms == 0 || gap_ms * 2 >= total_ms) {
      TAVIK_LOG_INFO(log_target::FINALIZE,
                     "finalize: live transcript too incomplete for {} ({} final segs, {} gap(s) totalling {}ms of "
                     "{}ms) — local full-pass transcription",
                     session_id, finals.size(), promotion.gaps.size(), gap_ms, total_ms);
      return std::nullopt;
    }
  }

  const float bleed = transcript::bleed_rate(finals);
  // Coverage and pooled rate serve this line only, so the work is skipped when Info is off. Logged
  // before the check below, so refused transcripts show their figures too.
  if (base::log_enabled(base::LogLevel::Info)) {
    TAVIK_LOG_INFO(log_target::FINALIZE,
                   "finalize: promote quality for {}: bleed_rate={:.2f} bleed_coverage={:.2f} "
                   "pooled_dup_rate={:.2f}",
                   session_id, bleed,
                   transcript::decide_echo_direction(session_dir, promotion.spans, QUALITY_WINDOWS).coverage,
                   transcript::pooled_dup_rate(finals));
  }
  // A rate equal to the limit is refused as well.
  if (bleed >= MAX_BLEED_RATE) {
    TAVIK_LOG_INFO(log_target::FINALIZE,
                   "finalize: live transcript bled for {} ({:.0f}% of mic finals duplicate nearby system text) — "
                   "local full-pass transcription",
                   session_id, bleed * 100.0f);
    return std::nullopt;
  }

  // Held by reference in the callback, so it has to outlive the promotion call.
  transcript::EchoJudge judge(session_dir, promotion.spans);
  const transcript::SessionTranscript document = transcript::promote_live_transcript_segments(
      finals, promotion.spans, std::string(session_id), "live", static_cast<std::int64_t>(unix_seconds_now()),
      [&judge](const transcript::PromoteLine& mic, const transcript::PromoteLine& system) {
        return judge.judge(mic, system);
      });
  // gap_patch_transcript reads this file back, so a failed write ends the promotion instead of
  // handing out gaps for it.
  auto written = write_transcript_file(session_dir / "transcript.json", document);
  if (!written) {
    if (written.error().kind() == FinalizeErrorKind::Config) {
      TAVIK_LOG_WARN(log_target::FINALIZE, "finalize: promote serialize failed for {}: {}", session_id,
                     written.error().text());
    } else {
      TAVIK_LOG_WARN(log_target::FINALIZE, "finalize: promote write failed for {}: {}", session_id,
                     written.error().text());
    }
    return std::nullopt;
  }
  TAVIK_LOG_INFO(log_target::FINALIZE,
                 "finalize: promoted live transcript for {} ({} final segs, {} gap(s) to patch) — skipped full-pass "
                 "transcription",
                 session_id, finals.size(), promotion.gaps.size());
  return promotion;
}

}  // namespace tavik::finalize
