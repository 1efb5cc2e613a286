/*
 * Sends a session's deduplicated transcript to a language model and writes the cleaned text back.
 * Segments are gathered into one batch per chunk, the batches run one by one or on a small pool,
 * and each answer returns to its segment through the positions stored beside the lines. No lock is
 * held during the model calls, so the file is read again under the locks before anything is
 * written.
 */
#include "tavik/finalize/polish.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/profanity.h"
#include "tavik/transcript/segment_edit.h"
#include "unix_time.h"

namespace tavik::finalize {
namespace {

constexpr unsigned MAX_POLISH_THREADS = 5;

using Cleaned = std::optional<std::vector<std::string>>;

// An empty result means that the batch's segments keep their text; the reason goes to the log
// only.
Cleaned polish_batch(const PolishBackend& backend, const PolishBatch& batch) {
  // A batch never fails the whole polish, even when the model's client
  // throws: an exception escaping a pool thread would end the process.
  std::expected<std::vector<std::string>, std::string> cleaned;
  try {
    cleaned = backend.polish_segments(batch.lines);
  } catch (const std::exception& e) {
    cleaned = std::unexpected(std::string(e.what()));
  } catch (...) {
    cleaned = std::unexpected(std::string("unknown failure"));
  }
  if (!cleaned) {
    TAVIK_LOG_WARN(log_target::PIPELINE, "polish chunk-pos {}: {}", batch.position, cleaned.error());
    return std::nullopt;
  }
  // Answers are matched to segments by index alone, so one line too many or too few could put text
  // under the wrong speaker.
  if (cleaned->size() != batch.lines.size()) {
    TAVIK_LOG_WARN(log_target::PIPELINE, "polish chunk-pos {}: length mismatch — keeping raw", batch.position);
    return std::nullopt;
  }
  return std::move(*cleaned);
}

// Every batch on `threads` lowered pool threads; results in batch order.
FinalizeResult<std::vector<Cleaned>> polish_on_pool(const PolishBackend& backend,
                                                    const std::vector<PolishBatch>& batches, unsigned threads) {
  // Sized before the threads start: each thread writes only the slots whose index it drew, so the
  // vector needs no lock and never reallocates.
  std::vector<Cleaned> results(batches.size());
  std::atomic<std::size_t> next{0};
  try {
    // Leaving this scope joins the threads, so the results are complete before they are returned.
    // If starting a thread throws, those already started are joined too, before the handler runs,
    // while `results` and `next` still exist.
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        transcript::lower_thread_priority();
        // The counter hands out each index once, so a slow batch doesn't hold up the others: with
        // 7 batches and 5 threads, whichever threads finish first take indexes 5 and 6.
        for (std::size_t i; (i = next.fetch_add(1)) < batches.size();) results[i] = polish_batch(backend, batches[i]);
      });
    }
  } catch (const std::system_error& e) {
    return std::unexpected(FinalizeError::config(fmt::format("polish pool: {}", e.what())));
  }
  return results;
}

// The stamp itself; the caller holds the session-folder lock.
FinalizeResult<void> stamp_edited_locked(const std::filesystem::path& session_dir, std::int64_t unix_seconds) {
  const auto path = session_dir / "transcript.json";
  auto text = sealfile::read_session_file_text(path);
  if (!text) {
    // A session without transcript.json has nothing to stamp, which counts as success.
    if (text.error().is(std::errc::no_such_file_or_directory)) return {};
    return std::unexpected(FinalizeError::io(fmt::format("read transcript.json: {}", text.error().to_string())));
  }
  auto document = transcript::parse_session_transcript(*text);
  if (!document) return std::unexpected(FinalizeError::config(document.error().to_string()));
  document->edited_at_unix_seconds = unix_seconds;
  return write_transcript_file(path, *document);
}

}  // namespace

// Lines and positions grow together, so entry i of one belongs to entry i of the other.
std::vector<PolishBatch> collect_polish_batches(const transcript::SessionTranscript& document) {
  std::vector<PolishBatch> batches;
  for (std::size_t c = 0; c < document.chunks.size(); ++c) {
    PolishBatch batch;
    batch.position = c;
    const auto& tracks = document.chunks[c].tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      const char* label = tracks[t].track == transcript::TrackKind::System ? "Them" : "Me";
      for (std::size_t s = 0; s < tracks[t].segments.size(); ++s) {
        batch.lines.emplace_back(label, tracks[t].segments[s].text);
        batch.positions.emplace_back(t, s);
      }
    }
    // A chunk without segments gives no batch, so a batch's index can differ from its chunk's: if
    // only chunks 0 and 2 have segments, `batches[1].position` is 2.
    if (!batch.lines.empty()) batches.push_back(std::move(batch));
  }
  return batches;
}

// Half of the processors, but at least 1 and at most 5: 0 gives 1, 3 gives 3 and 8 gives 5.
unsigned polish_pool_threads(unsigned half_cpus) { return std::clamp(half_cpus, 1u, MAX_POLISH_THREADS); }

// For callers that don't hold the session-folder lock; `polish_transcript` already has it when it
// stamps and so calls the locked form directly.
FinalizeResult<void> stamp_transcript_edited(const std::filesystem::path& session_dir, std::int64_t unix_seconds) {
  std::lock_guard lock(session_folder_lock());
  return stamp_edited_locked(session_dir, unix_seconds);
}

FinalizeResult<PolishStats> polish_transcript(const FinalizeContext& context, const PolishRequest& request) {
  const std::filesystem::path folder = context.session_dir(request.session_id);
  if (!is_folder(folder)) return std::unexpected(FinalizeError::session_not_found(request.session_id));

  std::shared_ptr<const PolishBackend> backend;
  if (context.polish_backend) backend = TRY(context.polish_backend(request.provider));
  // Without a backend the polish succeeds with zero counts and touches no file.
  if (!backend) {
    TAVIK_LOG_INFO(log_target::PIPELINE, "polish: skipping (no AI provider configured)");
    return PolishStats{};
  }

  // The raw text is kept to the end, where it is compared with the file to detect a change.
  auto text = sealfile::read_session_file_text(folder / "transcript.dedup.json");
  if (!text) {
    return std::unexpected(
        FinalizeError::config(fmt::format("read transcript.dedup.json: {}", text.error().to_string())));
  }
  auto parsed = transcript::parse_session_transcript(*text);
  if (!parsed) return std::unexpected(FinalizeError::config(parsed.error().to_string()));
  transcript::SessionTranscript document = std::move(*parsed);

  const std::vector<PolishBatch> batches = collect_polish_batches(document);
  std::vector<Cleaned> results;
  // A local model gets one batch at a time on the calling thread; any other backend gets the pool.
  if (backend->is_local_model()) {
    for (const auto& batch : batches) results.push_back(polish_batch(*backend, batch));
  } else {
    results = TRY(polish_on_pool(*backend, batches, polish_pool_threads(transcript::half_logical_cpus())));
  }

  PolishStats stats;
  stats.batches = static_cast<std::uint32_t>(batches.size());
  for (std::size_t b = 0; b < batches.size(); ++b) {
    // A failed batch is only counted; the rest are still applied, so a run can succeed with part
    // of the transcript unpolished.
    if (!results[b]) {
      ++stats.failed_batches;
      continue;
    }
    auto& chunk = document.chunks[batches[b].position];
    for (std::size_t i = 0; i < batches[b].positions.size(); ++i) {
      const auto [track, index] = batches[b].positions[i];
      auto& segment = chunk.tracks[track].segments[index];
      // Masked before the comparison, so a segment that the model left alone still counts as
      // polished when masking changes it.
      const std::string masked = transcript::mask_profanity((*results[b])[i]);
      if (masked == segment.text) {
        ++stats.segments_unchanged;
      } else {
        transcript::apply_polished_text(segment, masked);
        ++stats.segments_polished;
      }
    }
  }

  // The model calls took a while, and a dedup or an edit may have replaced
  // transcript.dedup.json meanwhile: that newer file wins. The check and
  // the writes hold the locks every transcript writer takes.
  std::lock_guard folder_lock(session_folder_lock());
  const auto transcript_lock = lock_session_transcript(folder);
  auto current = sealfile::read_session_file_text(folder / "transcript.dedup.json");
  // Compared byte for byte, so even a rewrite that only changes a stamp discards this run's
  // results.
  if (!current || *current != *text) return std::unexpected(FinalizeError::config(std::string(TRANSCRIPT_CHANGED_TEXT)));
  // Both files get the same time, and only when a segment changed. A failed stamp returns here,
  // before transcript.dedup.json is replaced.
  if (stats.segments_polished > 0) {
    const auto now = static_cast<std::int64_t>(unix_seconds_now());
    TRY(stamp_edited_locked(folder, now));
    document.edited_at_unix_seconds = now;
  }
  TRY(write_transcript_file(folder / "transcript.dedup.json", document));
  // Rendered last, from the document just written, so the readable transcript matches it.
  TRY(render_transcript_md(folder, document));
  return stats;
}

}  // namespace tavik::finalize
